/*
 * Puts the TLS rules into each OpenSSL context that libcurl makes. SetUpTls leaves the relax bits
 * with the easy handle; libcurl passes them to OnSslContext, which stores them in the context and
 * installs Verify. During the handshake OpenSSL calls Verify, which either lets a relaxed error
 * pass or holds the finished chain against the floor.
 */
#include "HttpTls.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Imports.h"
#include "TlsFloor.h"

namespace platform::http_detail {

namespace {

// The slot for the relax bits in a context. It is reserved once, because OnSslContext and Verify
// must use the same index.
int ExIndex() {
  static int index = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    index = lib::CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, nullptr);
  });
  return index;
}

// Tells whether the relax bits cover one OpenSSL error. For an expired certificate, relax 2 gives
// 2 & 1 = 0 and it is refused; relax 3 gives 3 & 1 = 1 and it passes.
bool Relaxed(unsigned relax, int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return (relax & kRelaxDate) != 0;
    // A chain that reaches a root, which nobody trusts. One that breaks off
    // below a root (an intermediate the server did not send) is refused
    // whatever is relaxed, as on Windows.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return (relax & kRelaxAuthority) != 0;
    default:
      return false;
  }
}

TlsVersion VersionOf(const SSL* ssl) {
  const int v = lib::SSL_version(ssl);
  if (v == TLS1_2_VERSION) return TlsVersion::Tls12;
  if (v >= TLS1_3_VERSION) return TlsVersion::Tls13OrLater;
  return TlsVersion::Older;
}

TlsCertificate Described(X509* x, bool last) {
  TlsCertificate c;
  if (EVP_PKEY* key = lib::X509_get0_pubkey(x)) {
    const int type = lib::EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) c.key = TlsCertificate::Key::Rsa;
    if (type == EVP_PKEY_EC) c.key = TlsCertificate::Key::Ec;
    // The clamp keeps a negative size from turning into a huge unsigned one.
    c.bits = static_cast<unsigned>(std::max(lib::EVP_PKEY_get_bits(key), 0));
  }
  int md = 0, pk = 0, secbits = 0;
  uint32_t flags = 0;
  // `secbits` is the strength of the signature in bits: one with SHA-256 has 128 and is strong,
  // one with SHA-1 falls below 112 and is weak.
  if (lib::X509_get_signature_info(x, &md, &pk, &secbits, &flags) == 1)
    c.signature = secbits >= 112 ? TlsCertificate::Hash::Strong : TlsCertificate::Hash::Weak;
  // Only the last certificate can be the root, and only when it is self-signed. A chain that
  // breaks off at an intermediate has no root.
  c.root = last && (lib::X509_get_extension_flags(x) & EXFLAG_SS) != 0;
  return c;
}

// The server's chain as verified, judged by the common floor.
bool ChainMeetsFloor(const SSL* ssl, X509_STORE_CTX* store) {
  // The chain is borrowed from the store and is not freed here. A null chain is judged as an empty
  // one.
  const auto* chain = reinterpret_cast<const OPENSSL_STACK*>(lib::X509_STORE_CTX_get0_chain(store));
  const int n = chain != nullptr ? lib::OPENSSL_sk_num(chain) : 0;
  std::vector<TlsCertificate> described;
  for (int i = 0; i < n; ++i)
    described.push_back(Described(static_cast<X509*>(lib::OPENSSL_sk_value(chain, i)), i == n - 1));
  return TlsFloorMet(VersionOf(ssl), described);
}

// OpenSSL's verdict on a certificate comes in as `ok`; returning 1 goes on, 0 ends the handshake.
// Each error gets its own call, so an expired self-signed certificate needs both relax bits.
int Verify(int ok, X509_STORE_CTX* store) noexcept {
  auto* ssl =
      static_cast<SSL*>(lib::X509_STORE_CTX_get_ex_data(store, lib::SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  if (ok == 1) {
    // The last call of a verification is for the server's own certificate.
    if (lib::X509_STORE_CTX_get_error_depth(store) != 0 || ChainMeetsFloor(ssl, store)) return 1;
    // A certificate that passed carries no error, so one is set for the handshake to report.
    lib::X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  const auto relax = static_cast<unsigned>(
      reinterpret_cast<uintptr_t>(lib::SSL_CTX_get_ex_data(lib::SSL_get_SSL_CTX(ssl), ExIndex())));
  if (!Relaxed(relax, lib::X509_STORE_CTX_get_error(store))) return 0;
  // Cleared, so that the handshake's verify result reads as passed.
  lib::X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

CURLcode OnSslContext(CURL*, void* sslctx, void* relax) noexcept {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  lib::SSL_CTX_set_security_level(ctx, 2);
  lib::SSL_CTX_set_ex_data(ctx, ExIndex(), relax);
  lib::SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &Verify);
  return CURLE_OK;
}

}  // namespace

// The bits travel as the pointer value itself, so there is no object to keep alive or free.
void SetUpTls(CURL* easy, unsigned relax) {
  lib::curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  lib::curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
  lib::curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void*>(static_cast<uintptr_t>(relax)));
}

}  // namespace platform::http_detail
