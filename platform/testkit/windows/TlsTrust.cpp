#include "testkit/TlsTrust.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "SystemHeaders.h"
// clang-format off
#include <wincrypt.h>  // after the system's headers, which it builds on
// clang-format on

namespace testkit {

namespace {

HCERTSTORE UserRoots() {
  return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
}

}  // namespace

TlsRootTrust::TlsRootTrust(const std::string& pemFile) {
  std::ostringstream text;
  text << std::ifstream(pemFile, std::ios::binary).rdbuf();
  const std::string pem = text.str();
  DWORD size = 0;
  if (pem.empty() || !::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                             CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return;
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr))
    return;
  const HCERTSTORE store = UserRoots();
  if (store == nullptr) return;
  PCCERT_CONTEXT added = nullptr;
  ok_ = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_USE_EXISTING, &added) != 0;
  // Written through to the registry now: the TLS check reads the store of
  // its own, once, at the process's first TLS connection.
  ok_ = ok_ && ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr) != 0;
  if (added != nullptr) ::CertFreeCertificateContext(added);
  ::CertCloseStore(store, 0);
}

// The root stays: what the TLS check has read once it keeps for the process,
// and the next process of the same prefix trusts the same root.
TlsRootTrust::~TlsRootTrust() = default;

}  // namespace testkit
