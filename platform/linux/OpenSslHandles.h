#pragma once
// Move-only owners of OpenSSL handles, and a guard that leaves the calling
// thread's OpenSSL error queue empty on both sides of a check.
#include <memory>

#include "Imports.h"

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

// The library's functions are reached through a table filled at run time, so
// owners name functions of their own.
inline void FreePkcs7(PKCS7* p) noexcept {
  PKCS7_free(p);
}
inline void FreeStore(X509_STORE* p) noexcept {
  X509_STORE_free(p);
}
inline void FreeStoreCtx(X509_STORE_CTX* p) noexcept {
  X509_STORE_CTX_free(p);
}
inline void FreeMdCtx(EVP_MD_CTX* p) noexcept {
  EVP_MD_CTX_free(p);
}
inline void FreeAsnObject(ASN1_OBJECT* p) noexcept {
  ASN1_OBJECT_free(p);
}
inline void FreeTstInfo(TS_TST_INFO* p) noexcept {
  TS_TST_INFO_free(p);
}
inline void FreeTsVerifyCtx(TS_VERIFY_CTX* p) noexcept {
  TS_VERIFY_CTX_free(p);
}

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

using Pkcs7 = Owner<PKCS7, FreePkcs7>;
using X509Store = Owner<X509_STORE, FreeStore>;
using X509StoreCtx = Owner<X509_STORE_CTX, FreeStoreCtx>;
using X509Chain = Owner<STACK_OF(X509), FreeX509Stack>;
using X509List = Owner<STACK_OF(X509), FreeX509StackShallow>;
using Bio = Owner<BIO, FreeBioAll>;
using MdCtx = Owner<EVP_MD_CTX, FreeMdCtx>;
using AsnObject = Owner<ASN1_OBJECT, FreeAsnObject>;
using TsTstInfo = Owner<TS_TST_INFO, FreeTstInfo>;
using TsVerifyCtx = Owner<TS_VERIFY_CTX, FreeTsVerifyCtx>;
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
