#pragma once
// The Authenticode check, the same on every system: the order of the checks,
// the timestamp rule, the chain rules, the publisher match and every verdict
// text. The structure is read by the common readers (SignedData,
// Certificate); a backend supplies only the cryptography and the trust store
// behind `CryptoSystem`, and no rule of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "AuthenticodeFormat.h"
#include "platform/Authenticode.h"

namespace platform::authenticode {

enum class DigestAlgorithm { Sha1, Sha256, Sha384, Sha512 };

class Digest {
 public:
  virtual ~Digest() = default;
  virtual bool Add(std::span<const uint8_t> data) = 0;
  virtual bool Finish(std::vector<uint8_t>& out) = 0;
};

// What the system's chain engine found, before the check's own chain rules.
enum class ChainStatus {
  Ok,
  NotTimeValid,          // otherwise sound, but a certificate is not valid at the time asked
  NoIssuer,              // no issuer found for a certificate
  UntrustedRoot,         // the chain ends in a root the store does not trust
  CertificateSignature,  // a certificate's signature does not verify
  Other,                 // anything else, in the system's words
};

struct Chain {
  ChainStatus status = ChainStatus::Other;
  std::string detail;                              // for Other
  std::vector<std::vector<uint8_t>> certificates;  // leaf first, root last
};

// The system's own decision on the whole file, where it has one.
enum class SystemTrust {
  NotAsked,
  Trusted,
  Changed,
  BadSignature,
  Expired,
  WrongUsage,
  BadTimestamp,
  Untrusted
};

struct SystemDecision {
  SystemTrust trust = SystemTrust::NotAsked;
  std::string words;  // the system's text for it
};

class CryptoSystem {
 public:
  virtual ~CryptoSystem() = default;
  // Why nothing can be checked here (a library that cannot be loaded); empty when it can.
  virtual std::string Unavailable() { return {}; }
  virtual std::unique_ptr<Digest> StartDigest(DigestAlgorithm algorithm) = 0;
  // True when the signature of the one signer of `signedData` (a whole
  // PKCS#7 ContentInfo) over its signed attributes, for the content
  // `content`, verifies with the key of `certificate` (DER). A detached
  // signature carries no content of its own: `content` is the signed bytes.
  virtual bool VerifySigner(std::span<const uint8_t> signedData, std::span<const uint8_t> content,
                            std::span<const uint8_t> certificate) = 0;
  // The trust store for the chains that follow: `roots` (DER) alone, or the
  // system's own roots when null. False when it cannot be set up.
  virtual bool UseRoots(const std::vector<std::vector<uint8_t>>* roots) = 0;
  // Builds the chain of `leaf` with `extra` as intermediates, valid at `when`
  // (seconds since 1970) or now. No revocation check, no network; key usage,
  // basic constraints, path length and key strength are not the system's to
  // judge (the check's own rules do).
  virtual Chain BuildChain(std::span<const uint8_t> leaf, const std::vector<std::span<const uint8_t>>& extra,
                           std::optional<int64_t> when) = 0;
  // The system's trust decision on the file, when it makes one.
  virtual SystemDecision SystemVerdict() { return {}; }
};

// The whole check of `file` with `system`'s primitives.
AuthenticodeVerdict CheckAuthenticode(const ByteSource& file, const AuthenticodePolicy& policy,
                                      CryptoSystem& system);

// The detached signature `signature` (DER CMS signed data of plain data,
// without it) of the bytes `content`, by the rules of an installer's signer:
// one signer, strong digests, the chain to the trusted roots, code signing,
// a timestamp when there is one, the publisher. A content that differs from
// the signed one is Changed.
AuthenticodeVerdict CheckDetachedSignature(std::span<const uint8_t> content,
                                           std::span<const uint8_t> signature,
                                           const AuthenticodePolicy& policy, CryptoSystem& system);

// A file that cannot be opened or is not a regular file; `why` in the system's words.
AuthenticodeVerdict UnreadableFile(const std::string& why);

// The DER of each "CERTIFICATE" block of a PEM text.
std::vector<std::vector<uint8_t>> PemCertificates(const std::string& text);

}  // namespace platform::authenticode
