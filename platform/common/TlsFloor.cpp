/*
 * Checks the TLS version, then each certificate of the chain, refusing at the first that falls
 * short.
 */
#include "TlsFloor.h"

namespace platform::http_detail {

bool TlsCertificateMeetsFloor(const TlsCertificate& c) {
  switch (c.key) {
    case TlsCertificate::Key::Rsa:
      if (c.bits < kTlsMinimumRsaBits) return false;
      break;
    case TlsCertificate::Key::Ec:
      if (c.bits < kTlsMinimumEcBits) return false;
      break;
    case TlsCertificate::Key::Other:
      return false;
  }
  // An Unknown hash fails like a Weak one, except on a root.
  return c.root || c.signature == TlsCertificate::Hash::Strong;
}

bool TlsFloorMet(TlsVersion version, const std::vector<TlsCertificate>& chain) {
  if (version != TlsVersion::Tls12 && version != TlsVersion::Tls13OrLater) return false;
  // Without this, the loop below would let an empty chain pass.
  if (chain.empty()) return false;
  for (const TlsCertificate& c : chain)
    if (!TlsCertificateMeetsFloor(c)) return false;
  return true;
}

}  // namespace platform::http_detail
