#pragma once
// Certificate chains through the system's chain engine, against the roots of
// a TrustedRoots file (added as a store of their own; the common check pins
// the chain's root to them byte for byte) or the system's own roots.
#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "AuthenticodeCheck.h"

namespace platform::authenticode {

struct StoreCloser {
  void operator()(HCERTSTORE s) const { ::CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertFreer {
  void operator()(PCCERT_CONTEXT c) const { ::CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

// The system's certificate of the DER `der`; null when it cannot read it.
Cert DecodeCertificate(std::span<const uint8_t> der);

class TrustedRoots {
 public:
  // `roots` (DER) as the trust store, or the system's roots when null.
  bool Use(const std::vector<std::vector<uint8_t>>* roots);
  // The chain of `leaf` with `extra` as intermediates, at `when` (seconds
  // since 1970) or now. No revocation check, no fetches; the usages, basic
  // constraints and path lengths are left to the common rules.
  Chain Build(std::span<const uint8_t> leaf, const std::vector<std::span<const uint8_t>>& extra,
              std::optional<int64_t> when) const;

 private:
  bool pinned_ = false;
  Store store_;
};

}  // namespace platform::authenticode
