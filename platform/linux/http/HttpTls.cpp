#include "HttpTls.h"

#include <cstdint>
#include <mutex>

#include "Imports.h"

namespace platform::http_detail {

namespace {

int ExIndex() {
  static int index = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    index = lib::CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, nullptr);
  });
  return index;
}

bool Relaxed(unsigned relax, int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return (relax & kRelaxDate) != 0;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return (relax & kRelaxAuthority) != 0;
    default:
      return false;
  }
}

int Verify(int ok, X509_STORE_CTX* store) noexcept {
  if (ok == 1) return 1;
  auto* ssl =
      static_cast<SSL*>(lib::X509_STORE_CTX_get_ex_data(store, lib::SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  const auto relax = static_cast<unsigned>(
      reinterpret_cast<uintptr_t>(lib::SSL_CTX_get_ex_data(lib::SSL_get_SSL_CTX(ssl), ExIndex())));
  if (!Relaxed(relax, lib::X509_STORE_CTX_get_error(store))) return 0;
  // Cleared, so that the handshake's verify result reads as passed.
  lib::X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

CURLcode OnSslContext(CURL*, void* sslctx, void* relax) noexcept {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  lib::SSL_CTX_set_ex_data(ctx, ExIndex(), relax);
  lib::SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &Verify);
  return CURLE_OK;
}

}  // namespace

void SetTlsRelaxations(CURL* easy, unsigned relax) {
  if (relax == 0) return;
  lib::curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
  lib::curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void*>(static_cast<uintptr_t>(relax)));
}

}  // namespace platform::http_detail
