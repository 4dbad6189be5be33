#pragma once
// The least a TLS connection must offer, the same on both systems (the
// strength of OpenSSL's security level 2): TLS 1.2 or later; every key of
// the server's chain RSA of at least 2048 bits or EC of at least 224; no
// signature by SHA-1 (or weaker) on a certificate below the root. A root's
// own signature is not looked at: it is trusted as it stands. No option that
// relaxes a certificate check relaxes this floor.
#include <cstdint>
#include <vector>

namespace platform::http_detail {

inline constexpr unsigned kTlsMinimumRsaBits = 2048;
inline constexpr unsigned kTlsMinimumEcBits = 224;

enum class TlsVersion { Older, Tls12, Tls13OrLater, Unknown };

// What the floor looks at in one certificate of the server's chain.
struct TlsCertificate {
  enum class Key { Rsa, Ec, Other };
  enum class Hash { Weak, Strong, Unknown };  // Weak: MD5, SHA-1 and the like
  Key key = Key::Other;
  unsigned bits = 0;
  Hash signature = Hash::Unknown;
  bool root = false;  // self-signed: the chain's end
};

// True when a connection of `version` with `chain` (the server's own
// certificate first) meets the floor. An empty chain or an unknown version
// or hash does not.
bool TlsFloorMet(TlsVersion version, const std::vector<TlsCertificate>& chain);

// True when a certificate meets the floor's key and signature rules.
bool TlsCertificateMeetsFloor(const TlsCertificate& c);

}  // namespace platform::http_detail
