#include "crypto/CertChain.h"

#include <cstdio>

namespace platform::authenticode {

namespace {

FILETIME ToFileTime(int64_t seconds) {
  // 100-ns intervals since 1601-01-01.
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

}  // namespace

Cert DecodeCertificate(std::span<const uint8_t> der) {
  return Cert(::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

bool TrustedRoots::Use(const std::vector<std::vector<uint8_t>>* roots) {
  pinned_ = roots != nullptr;
  if (!pinned_) return true;
  store_.reset(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store_) return false;
  int added = 0;
  for (const std::vector<uint8_t>& der : *roots) {
    if (::CertAddEncodedCertificateToStore(store_.get(), X509_ASN_ENCODING, der.data(),
                                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING,
                                           nullptr))
      ++added;
  }
  return added > 0;
}

Chain TrustedRoots::Build(std::span<const uint8_t> leafDer,
                          const std::vector<std::span<const uint8_t>>& extra,
                          std::optional<int64_t> when) const {
  Chain r;
  r.detail = "its chain cannot be built";
  const Cert leaf = DecodeCertificate(leafDer);
  Store intermediates(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  Store collection(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!leaf || !intermediates || !collection) return r;
  for (std::span<const uint8_t> der : extra) {
    ::CertAddEncodedCertificateToStore(intermediates.get(), X509_ASN_ENCODING, der.data(),
                                       static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
  }
  if (!::CertAddStoreToCollection(collection.get(), intermediates.get(), 0, 0) ||
      (pinned_ && !::CertAddStoreToCollection(collection.get(), store_.get(), 0, 0))) {
    return r;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  FILETIME at{};
  if (when) at = ToFileTime(*when);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!::CertGetCertificateChain(nullptr, leaf.get(), when ? &at : nullptr, collection.get(), &para, 0,
                                 nullptr, &chain) ||
      chain == nullptr || chain->cChain < 1 || chain->rgpChain[0]->cElement < 1) {
    if (chain != nullptr) ::CertFreeCertificateChain(chain);
    return r;
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    const CERT_CONTEXT* c = simple->rgpElement[i]->pCertContext;
    r.certificates.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  }
  const DWORD errors = simple->TrustStatus.dwErrorStatus;
  ::CertFreeCertificateChain(chain);

  // Usage, basic constraints and nesting are the common rules' to judge; a
  // pinned root need not be the machine's (WinVerifyTrust asks that).
  constexpr DWORD kNotLookedAt = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED |
                                 CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                                 CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
  const DWORD untrustedRoot = pinned_ ? 0 : CERT_TRUST_IS_UNTRUSTED_ROOT;
  const DWORD rest = errors & ~(kNotLookedAt | CERT_TRUST_IS_UNTRUSTED_ROOT);
  if ((errors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC)) != 0) {
    r.status = ChainStatus::NoIssuer;
  } else if ((errors & untrustedRoot) != 0) {
    r.status = ChainStatus::UntrustedRoot;
  } else if ((errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
    r.status = ChainStatus::CertificateSignature;
  } else if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(rest));
    r.status = ChainStatus::Other;
    r.detail = std::string("chain error ") + hex;
  } else {
    r.status = (errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0 ? ChainStatus::NotTimeValid : ChainStatus::Ok;
  }
  return r;
}

}  // namespace platform::authenticode
