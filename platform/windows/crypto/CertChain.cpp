// clang-format off
// Before the system's headers, whose macros would rename its names.
#include "platform/Files.h"
#include "crypto/CertChain.h"
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "AuthenticodeVerdict.h"

namespace platform::authenticode {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  return out + "\"";
}

bool IsWeakSignatureAlgorithm(const char* oid) {
  static const char* const kWeak[] = {
      "1.2.840.113549.1.1.4",  // md5WithRSAEncryption
      "1.2.840.113549.1.1.5",  // sha1WithRSAEncryption
      "1.3.14.3.2.29",         // sha1WithRSA (old OID)
      "1.2.840.10045.4.1",     // ecdsa-with-SHA1
      "1.2.840.10040.4.3",     // dsa-with-sha1
  };
  return oid == nullptr || std::any_of(std::begin(kWeak), std::end(kWeak),
                                       [&](const char* w) { return std::strcmp(w, oid) == 0; });
}

// Fewer than 112 bits of security, as OpenSSL's level 2 counts them.
bool IsWeakKey(PCCERT_CONTEXT cert) {
  CERT_PUBLIC_KEY_INFO* key = &cert->pCertInfo->SubjectPublicKeyInfo;
  const DWORD bits = ::CertGetPublicKeyLength(kEncoding, key);
  const char* oid = key->Algorithm.pszObjId;
  if (oid == nullptr || bits == 0) return true;
  if (std::strcmp(oid, szOID_ECC_PUBLIC_KEY) == 0) return bits < 224;
  return bits < 2048;  // RSA, DSA
}

}  // namespace

bool TrustedRoots::Load(const std::string& pemPath, std::string& error) {
  if (pemPath.empty()) return true;
  pinned_ = true;
  std::string text, why;
  if (!ReadRegularFile(pemPath, authenticode::kMaxRootsFile, text, why)) {
    error = "the trusted roots cannot be read from " + Quoted(pemPath) + " (" + why + ")";
    return false;
  }
  store_.reset(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store_) {
    error = "the trusted roots cannot be loaded";
    return false;
  }
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    const size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = text.substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD size = 0;
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<uint8_t> der(size);
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                der.data(), &size, nullptr, nullptr)) {
      continue;
    }
    der.resize(size);
    if (::CertAddEncodedCertificateToStore(store_.get(), X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      roots_.push_back(std::move(der));
    }
  }
  if (roots_.empty()) {
    error = "the trusted roots file " + Quoted(pemPath) + " holds no PEM certificate";
    return false;
  }
  return true;
}

bool TrustedRoots::Holds(PCCERT_CONTEXT cert) const {
  const std::span<const uint8_t> bytes(cert->pbCertEncoded, cert->cbCertEncoded);
  return std::any_of(roots_.begin(), roots_.end(), [&](const std::vector<uint8_t>& r) {
    return r.size() == bytes.size() && std::equal(r.begin(), r.end(), bytes.begin());
  });
}

FILETIME ToFileTime(int64_t seconds) {
  // 100-ns intervals since 1601-01-01.
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

ChainResult BuildChain(PCCERT_CONTEXT leaf, HCERTSTORE extra, const TrustedRoots& roots,
                       std::optional<int64_t> when) {
  ChainResult r;
  Store collection(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!collection || !::CertAddStoreToCollection(collection.get(), extra, 0, 0) ||
      (roots.Pinned() && !::CertAddStoreToCollection(collection.get(), roots.Handle(), 0, 0))) {
    r.detail = "its chain cannot be built";
    return r;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  FILETIME at{};
  if (when) at = ToFileTime(*when);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!::CertGetCertificateChain(nullptr, leaf, when ? &at : nullptr, collection.get(), &para, 0, nullptr,
                                 &chain) ||
      chain == nullptr || chain->cChain < 1 || chain->rgpChain[0]->cElement < 1) {
    if (chain != nullptr) ::CertFreeCertificateChain(chain);
    r.detail = "its chain cannot be built";
    return r;
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    r.certificates.emplace_back(::CertDuplicateCertificateContext(simple->rgpElement[i]->pCertContext));
  }
  const DWORD errors = simple->TrustStatus.dwErrorStatus;
  ::CertFreeCertificateChain(chain);

  PCCERT_CONTEXT root = r.certificates.back().get();
  // The reasons are worded as the Linux check words them.
  if ((errors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC)) != 0) {
    r.detail = "unable to get local issuer certificate";
    return r;
  }
  // A pin: the root must be one of the file's, the system's own view of it
  // being WinVerifyTrust's to give.
  if (roots.Pinned() ? !roots.Holds(root) : (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
    r.detail = r.certificates.size() == 1 ? "self-signed certificate"
                                          : "self-signed certificate in certificate chain";
    return r;
  }
  for (size_t i = 0; i < r.certificates.size(); ++i) {
    const PCCERT_CONTEXT c = r.certificates[i].get();
    const bool anchor = i + 1 == r.certificates.size();
    if (IsWeakKey(c) || (!anchor && IsWeakSignatureAlgorithm(c->pCertInfo->SignatureAlgorithm.pszObjId))) {
      r.status = ChainStatus::WeakKeyOrHash;
      return r;
    }
  }
  constexpr DWORD kNotLookedAt = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_NOT_TIME_VALID |
                                 CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                 CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
  if ((errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
    r.detail = "certificate signature failure";
    return r;
  }
  if ((errors & ~kNotLookedAt) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(errors & ~kNotLookedAt));
    r.detail = std::string("chain error ") + hex;
    return r;
  }
  r.status = (errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0 ? ChainStatus::NotTimeValid : ChainStatus::Ok;
  return r;
}

std::optional<std::vector<std::string>> ExtendedKeyUsages(PCCERT_CONTEXT cert) {
  const CERT_EXTENSION* ext = ::CertFindExtension(szOID_ENHANCED_KEY_USAGE, cert->pCertInfo->cExtension,
                                                  cert->pCertInfo->rgExtension);
  if (ext == nullptr) return std::nullopt;
  std::vector<std::string> out;
  CERT_ENHKEY_USAGE* usage = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(kEncoding, X509_ENHANCED_KEY_USAGE, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &usage, &size)) {
    return out;  // present but unreadable: allows nothing
  }
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) out.emplace_back(usage->rgpszUsageIdentifier[i]);
  ::LocalFree(usage);
  return out;
}

Store MessageStore(HCRYPTMSG message) {
  return Store(::CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message));
}

Cert SignerCertificate(HCRYPTMSG message, HCERTSTORE store) {
  DWORD size = 0;
  if (!::CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || size == 0)
    return nullptr;
  std::vector<uint8_t> buffer(size);
  if (!::CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, buffer.data(), &size)) return nullptr;
  auto* id = reinterpret_cast<CERT_INFO*>(buffer.data());
  return Cert(::CertGetSubjectCertificateFromStore(store, kEncoding, id));
}

}  // namespace platform::authenticode
