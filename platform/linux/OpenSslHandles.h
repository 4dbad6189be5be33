#pragma once
// Move-only owners of OpenSSL handles, and a guard that leaves the calling
// thread's OpenSSL error queue empty on both sides of a check.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>

namespace platform::ossl {

template <auto FreeFn>
struct Freer {
  template <typename T>
  void operator()(T* p) const noexcept {
    FreeFn(p);
  }
};

template <typename T, auto FreeFn>
using Owner = std::unique_ptr<T, Freer<FreeFn>>;

inline void FreeX509Stack(STACK_OF(X509) * s) noexcept {
  sk_X509_pop_free(s, X509_free);
}
// A stack whose entries belong to someone else.
inline void FreeX509StackShallow(STACK_OF(X509) * s) noexcept {
  sk_X509_free(s);
}
inline void FreeBioAll(BIO* b) noexcept {
  BIO_free_all(b);
}
inline void FreeOpenSslBytes(unsigned char* p) noexcept {
  OPENSSL_free(p);
}

using Pkcs7 = Owner<PKCS7, PKCS7_free>;
using X509Store = Owner<X509_STORE, X509_STORE_free>;
using X509StoreCtx = Owner<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509Chain = Owner<STACK_OF(X509), FreeX509Stack>;
using X509List = Owner<STACK_OF(X509), FreeX509StackShallow>;
using Bio = Owner<BIO, FreeBioAll>;
using MdCtx = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;
using AsnObject = Owner<ASN1_OBJECT, ASN1_OBJECT_free>;
using TsTstInfo = Owner<TS_TST_INFO, TS_TST_INFO_free>;
using TsVerifyCtx = Owner<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using Bytes = Owner<unsigned char, FreeOpenSslBytes>;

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
