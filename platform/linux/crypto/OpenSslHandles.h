#pragma once
// Move-only owners of OpenSSL handles, the certificates of its typed stacks,
// and a guard that leaves the calling thread's OpenSSL error queue empty on
// both sides of a check.
#include <memory>

#include "Imports.h"

namespace platform::ossl {

// The number of entries; -1 for no stack at all (sk_X509_num).
inline int Count(const STACK_OF(X509) * stack) {
  return lib::OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(stack));
}
// The entry at `index`; nullptr outside the stack (sk_X509_value).
inline X509* Entry(const STACK_OF(X509) * stack, int index) {
  return static_cast<X509*>(lib::OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(stack), index));
}

// Frees each kind of handle the way the library wants.
struct Free {
  void operator()(PKCS7* p) const noexcept { lib::PKCS7_free(p); }
  void operator()(X509* p) const noexcept { lib::X509_free(p); }
  void operator()(X509_STORE* p) const noexcept { lib::X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const noexcept { lib::X509_STORE_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const noexcept { lib::EVP_MD_CTX_free(p); }
  void operator()(BIO* p) const noexcept { lib::BIO_free_all(p); }
  // The stack and every certificate on it.
  void operator()(STACK_OF(X509) * s) const noexcept {
    for (int i = 0; i < Count(s); ++i) lib::X509_free(Entry(s, i));
    lib::OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(s));
  }
};

template <typename T>
using Owner = std::unique_ptr<T, Free>;

using Pkcs7 = Owner<PKCS7>;
using X509Cert = Owner<X509>;
using X509Store = Owner<X509_STORE>;
using X509StoreCtx = Owner<X509_STORE_CTX>;
using X509Chain = Owner<STACK_OF(X509)>;  // owns its certificates
using Bio = Owner<BIO>;
using MdCtx = Owner<EVP_MD_CTX>;

// Clears the error queue when made and when gone, so that no check sees or
// leaves behind the errors of another.
class ErrorQueueGuard {
 public:
  ErrorQueueGuard() { lib::ERR_clear_error(); }
  ~ErrorQueueGuard() { lib::ERR_clear_error(); }
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

}  // namespace platform::ossl
