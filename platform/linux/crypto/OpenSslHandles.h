#pragma once
// Move-only owners of OpenSSL handles, and a guard that leaves the calling
// thread's OpenSSL error queue empty on both sides of a check.
#include <memory>

#include "Imports.h"

namespace platform::ossl {

// Frees each kind of handle the way the library wants. (Its functions are
// reached through a table filled at run time, so they cannot be template
// arguments themselves.)
struct Free {
  void operator()(PKCS7* p) const noexcept { PKCS7_free(p); }
  void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const noexcept { X509_STORE_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
  void operator()(ASN1_OBJECT* p) const noexcept { ASN1_OBJECT_free(p); }
  void operator()(TS_TST_INFO* p) const noexcept { TS_TST_INFO_free(p); }
  void operator()(TS_VERIFY_CTX* p) const noexcept { TS_VERIFY_CTX_free(p); }
  void operator()(BIO* p) const noexcept { BIO_free_all(p); }
  void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
  void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
// A stack whose entries belong to someone else.
struct FreeShallow {
  void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};

template <typename T>
using Owner = std::unique_ptr<T, Free>;

using Pkcs7 = Owner<PKCS7>;
using X509Store = Owner<X509_STORE>;
using X509StoreCtx = Owner<X509_STORE_CTX>;
using X509Chain = Owner<STACK_OF(X509)>;
using X509List = std::unique_ptr<STACK_OF(X509), FreeShallow>;
using Bio = Owner<BIO>;
using MdCtx = Owner<EVP_MD_CTX>;
using AsnObject = Owner<ASN1_OBJECT>;
using TsTstInfo = Owner<TS_TST_INFO>;
using TsVerifyCtx = Owner<TS_VERIFY_CTX>;
using Bytes = Owner<unsigned char>;

// Clears the error queue when made and when gone, so that no check sees or
// leaves behind the errors of another.
class ErrorQueueGuard {
 public:
  ErrorQueueGuard() { ERR_clear_error(); }
  ~ErrorQueueGuard() { ERR_clear_error(); }
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

}  // namespace platform::ossl
