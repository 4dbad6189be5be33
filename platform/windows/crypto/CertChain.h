#pragma once
// Certificate chains through the system's chain engine, with the roots of a
// TrustedRoots PEM file as a pin: the chain is built with them as an
// additional store and its root must equal one of them byte for byte (never
// compared by name). Without a PEM file the system's own roots decide.
#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::authenticode {

struct StoreCloser {
  void operator()(HCERTSTORE s) const { ::CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertFreer {
  void operator()(PCCERT_CONTEXT c) const { ::CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

class TrustedRoots {
 public:
  // On success (an empty path: the system's roots) returns true. On failure
  // returns false with `error` saying, as on Linux, whether the file cannot be
  // read or holds no certificate.
  bool Load(const std::string& pemPath, std::string& error);
  bool Pinned() const { return pinned_; }
  HCERTSTORE Handle() const { return store_.get(); }
  bool Holds(PCCERT_CONTEXT cert) const;

 private:
  bool pinned_ = false;
  Store store_;
  std::vector<std::vector<uint8_t>> roots_;
};

enum class ChainStatus { Ok, Untrusted, WeakKeyOrHash, NotTimeValid };

struct ChainResult {
  ChainStatus status = ChainStatus::Untrusted;
  std::string detail;              // why it is not trusted, in plain words
  std::vector<Cert> certificates;  // leaf first, root last
};

// Builds and checks the chain of `leaf`, taking intermediates from `extra`,
// at `when` (seconds since 1970) or now. No revocation check, no fetches.
ChainResult BuildChain(PCCERT_CONTEXT leaf, HCERTSTORE extra, const TrustedRoots& roots,
                       std::optional<int64_t> when);

// The dotted extended key usages of `cert`; nullopt when it has no such extension.
std::optional<std::vector<std::string>> ExtendedKeyUsages(PCCERT_CONTEXT cert);

// A memory store of every certificate of the PKCS#7 `message`; null on failure.
Store MessageStore(HCRYPTMSG message);

// The certificate of the message's first signer found in `store`; null when absent.
Cert SignerCertificate(HCRYPTMSG message, HCERTSTORE store);

FILETIME ToFileTime(int64_t seconds);

}  // namespace platform::authenticode
