/*
 * Judges whether a secure WinInet request got an acceptable protocol and certificate chain, and
 * tells which requests relax certificate checks. TlsFloorError asks WinInet for the security
 * flags, then the protocol, then the chain, and stops at the first that settles the result.
 * Described and HashOf turn each certificate into a TlsCertificate, the form TlsFloorMet judges.
 */
#include "HttpTls.h"

#include <cstring>
#include <vector>

#include "TlsFloor.h"
#include "platform/ErrorCodes.h"
#include "platform/HttpTypes.h"
// clang-format off
#include <wincrypt.h>  // after the system's headers, which it builds on
#include <schannel.h>
// clang-format on

namespace platform::http_detail {

namespace {

// INTERNET_OPTION_SECURITY_CONNECTION_INFO, which mingw-w64's headers lack.
constexpr DWORD kOptionConnectionInfo = 66;
// `size` is filled in before the query, and `rest` is room for the fields behind the protocol,
// which are not read.
struct ConnectionInfo {
  DWORD size;
  BOOL secure;
  DWORD protocol;  // SecPkgContext_ConnectionInfo, its first member
  DWORD rest[8];
};

// Compares whole identifiers; a null or unlisted one is Unknown, never Strong.
TlsCertificate::Hash HashOf(const char* oid) {
  static const char* const weak[] = {"1.2.840.113549.1.1.2", "1.2.840.113549.1.1.3", "1.2.840.113549.1.1.4",
                                     "1.2.840.113549.1.1.5", "1.3.14.3.2.29",        "1.2.840.10045.4.1",
                                     "1.2.840.10040.4.3"};
  static const char* const strong[] = {
      "1.2.840.113549.1.1.10", "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12",
      "1.2.840.113549.1.1.13", "1.2.840.113549.1.1.14", "1.2.840.10045.4.3.1",
      "1.2.840.10045.4.3.2",   "1.2.840.10045.4.3.3",   "1.2.840.10045.4.3.4"};
  if (oid == nullptr) return TlsCertificate::Hash::Unknown;
  for (const char* w : weak)
    if (std::strcmp(oid, w) == 0) return TlsCertificate::Hash::Weak;
  for (const char* s : strong)
    if (std::strcmp(oid, s) == 0) return TlsCertificate::Hash::Strong;
  return TlsCertificate::Hash::Unknown;
}

TlsCertificate Described(const CERT_CHAIN_ELEMENT& e, bool last) {
  const CERT_INFO& info = *e.pCertContext->pCertInfo;
  const CERT_PUBLIC_KEY_INFO& key = info.SubjectPublicKeyInfo;
  TlsCertificate c;
  const char* type = key.Algorithm.pszObjId != nullptr ? key.Algorithm.pszObjId : "";
  if (std::strcmp(type, szOID_RSA_RSA) == 0) {
    c.key = TlsCertificate::Key::Rsa;
    c.bits = CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&key));
  } else if (std::strcmp(type, szOID_ECC_PUBLIC_KEY) == 0) {
    c.key = TlsCertificate::Key::Ec;
    // The size of the point (Wine's CertGetPublicKeyLength gives 0 for EC).
    const DWORD n = key.PublicKey.cbData;
    // A leading 0x04 marks an uncompressed point, with both coordinates: 65 bytes give (65 - 1) /
    // 2 * 8 = 256 bits. A compressed one holds a single coordinate: 33 bytes give 256 too. Sizes
    // are whole bytes, so a 521-bit curve counts as 528.
    if (n > 1) c.bits = (key.PublicKey.pbData[0] == 0x04 ? (n - 1) / 2 : n - 1) * 8;
  }
  c.signature = HashOf(info.SignatureAlgorithm.pszObjId);
  // Only a self-signed certificate at the end of the chain is a root; a chain that stops earlier
  // has none.
  c.root = last && (e.TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0;
  return c;
}

}  // namespace

// One relaxing bit from either source is enough.
bool RelaxesCertificates(uint32_t openFlags, uint32_t security) {
  return (openFlags & (HttpOpen::kIgnoreCertCnInvalid | HttpOpen::kIgnoreCertDateInvalid)) != 0 ||
         (security & (kHttpSecurityIgnoreUnknownCa | kHttpSecurityIgnoreCertCnInvalid |
                      kHttpSecurityIgnoreCertDateInvalid)) != 0;
}

DWORD RelaxedOpenFlags(DWORD flags) {
  return flags & ~static_cast<DWORD>(INTERNET_FLAG_KEEP_CONNECTION);
}

uint32_t TlsFloorError(HINTERNET request) {
  // No TLS connection at all: a proxy answered the tunnel itself (a 407).
  DWORD security = 0;
  DWORD size = sizeof security;
  if (!InternetQueryOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &security, &size) ||
      (security & SECURITY_FLAG_SECURE) == 0)
    return 0;
  // The protocol, where the system tells it; Wine's WinInet does not
  // (ERROR_INTERNET_INCORRECT_HANDLE_TYPE).
  ConnectionInfo ci{};
  ci.size = sizeof ci;
  size = sizeof ci;
  if (InternetQueryOptionA(request, kOptionConnectionInfo, &ci, &size)) {
    // Either bit will do; any older protocol fails the send.
    constexpr DWORD kModern = SP_PROT_TLS1_2_CLIENT | 0x00002000 /* SP_PROT_TLS1_3_CLIENT */;
    if ((ci.protocol & kModern) == 0) return kErrorBadAnswer;
  }
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  size = sizeof chain;
  // A secure connection whose chain cannot be had is refused, as there is nothing to judge.
  if (!InternetQueryOptionA(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &size) ||
      chain == nullptr)
    return kErrorCertificateRejected;
  std::vector<TlsCertificate> described;
  if (chain->cChain > 0) {
    // Only the first simple chain is judged; with none, the list stays empty.
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    for (DWORD i = 0; i < simple.cElement; ++i)
      described.push_back(Described(*simple.rgpElement[i], i + 1 == simple.cElement));
  }
  // The chain belongs to this function once the query succeeds. The descriptions hold their own
  // values, so it can be freed before they are judged.
  CertFreeCertificateChain(chain);
  // The protocol is judged above where it could be; the chain here.
  return TlsFloorMet(TlsVersion::Tls12, described) ? 0 : kErrorCertificateRejected;
}

}  // namespace platform::http_detail
