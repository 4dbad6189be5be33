#pragma once
// The fields of an X.509 certificate that the signature check judges itself,
// read from its DER alike on every system: names, serial, key, and the
// extensions the chain rules look at.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::authenticode {

// Key usage bits, as the first two bytes of the BIT STRING read big-endian.
namespace usage {
constexpr uint16_t kDigitalSignature = 0x8000;
constexpr uint16_t kNonRepudiation = 0x4000;
constexpr uint16_t kKeyCertSign = 0x0400;
}  // namespace usage

struct Certificate {
  std::span<const uint8_t> der;  // the whole certificate
  int version = 1;
  std::span<const uint8_t> serial;   // content of the INTEGER
  std::span<const uint8_t> issuer;   // whole DER of the Name
  std::span<const uint8_t> subject;  // whole DER of the Name
  std::string signatureAlgorithm;    // dotted OID of the issuer's signature
  std::string keyAlgorithm;          // dotted OID
  size_t keyBits = 0;                // modulus or curve size; 0 when not known
  std::span<const uint8_t> keyId;    // subject key identifier, or empty
  std::optional<uint16_t> keyUsage;
  std::optional<std::vector<std::string>> extendedUsages;  // dotted OIDs
  bool extendedUsageCritical = false;
  bool basicConstraints = false;  // the extension is there
  bool ca = false;
  std::optional<uint64_t> pathLength;
};

// Reads a whole DER certificate. False when it is not one, or when an
// extension the check reads cannot be read.
bool ParseCertificate(std::span<const uint8_t> der, Certificate& out);

}  // namespace platform::authenticode
