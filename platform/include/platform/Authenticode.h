#pragma once
// Code-signature check of a Windows program file (PE32 or PE32+), in the place
// of WinVerifyTrust with the generic Authenticode action followed by a look at
// the signer's certificate name.
//
// A file passes when all of these hold:
//  - it is a PE image whose security directory names exactly one
//    WIN_CERTIFICATE (revision 0x0200, PKCS#7 signed data) that ends the file;
//  - the signed data carries an SpcIndirectDataContent with PE image data,
//    exactly one signer, and the signed content-type attribute naming it;
//  - every digest involved is SHA-256, SHA-384 or SHA-512;
//  - the image hash over the file, less its checksum, its security directory
//    entry and the certificate table, equals the signed one;
//  - the signature verifies and the signer's chain ends at a trusted root, at
//    the time of its RFC 3161 timestamp when the signer carries one (which
//    must then be valid, by an authority that chains to a trusted root at
//    that time) and at the present time otherwise; no key weaker than 112
//    bits of security and no SHA-1 certificate signature in the chain; every
//    CA of a chain a CA by its basic constraints, with certificate signing in
//    its key usage and within the path length of those above it;
//  - a timestamping authority's certificate carries the timestamping usage
//    alone, marked critical, and names itself in the token's signing
//    certificate attribute;
//  - the signer's certificate is meant for code signing;
//  - the signer's publisher, the organisation of its certificate's subject
//    (the common name when it names no organisation), equals the expected
//    publisher, whole and code point for code point.
//
// Differences from Windows: the trust store is a PEM file of roots (or the
// system's CA bundle), not the Windows certificate stores; revocation is not
// checked; a certificate without the code-signing usage is refused even where
// Windows would take one without any extended usage; the older countersignature
// timestamp is not looked at (such a file is checked at the present time);
// further signatures nested in the signer's unsigned attributes are ignored.
//
// The check is one, in platform/common, on both systems; each backend gives
// it only the cryptography. On Windows WinVerifyTrust is asked as well; there
// the system's roots must trust the chain, and a PEM file of roots is a pin
// on top of that, not an addition.
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct AuthenticodePolicy {
  // The publisher the signer must be: its organisation, else its common name.
  std::string expectedPublisher;
  // A PEM file of trusted root certificates; empty: the system's CA bundle.
  std::string trustedRoots;
};

// A fixed file version: major, minor, build, revision.
struct FileVersion {
  std::array<uint16_t, 4> parts{};
  auto operator<=>(const FileVersion&) const = default;
  // "2.0.0.0".
  std::string Text() const {
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
  }
};

enum class AuthenticodeStatus {
  Trusted,         // the file may be run
  Unreadable,      // the file cannot be read
  NotPe,           // not a PE32 or PE32+ image
  Unsigned,        // no certificate table
  Damaged,         // the signature's structure is broken or not as required
  WeakAlgorithm,   // a digest weaker than SHA-256, or an unknown algorithm
  Changed,         // the image hash differs: changed after signing
  BadSignature,    // the signature does not match the signed attributes
  BadTimestamp,    // a timestamp is present but not valid or not trusted
  Untrusted,       // the chain does not end at a trusted root
  Expired,         // the chain is not valid at the time it is checked for
  NotCodeSigning,  // the signer's certificate is not for code signing
  WrongPublisher,  // trusted, but signed by someone else
  NoTrustStore,    // the trust store cannot be read
  NoCrypto,        // OpenSSL 3 cannot be loaded, so nothing can be checked
};

struct AuthenticodeVerdict {
  AuthenticodeStatus status = AuthenticodeStatus::Unreadable;
  // The signer's organisation (its common name when it has none); empty when
  // the file was not signed or the signer could not be found.
  std::string signer;
  // The time of a verified timestamp.
  std::optional<std::chrono::system_clock::time_point> timestamp;
  // One line in plain words, for instance `signed by "Demo Software Ltd"`,
  // `not signed`, `signed by "Other Vendor Inc", expected "Demo Software Ltd"`
  // (with a word in parentheses on how two names that look the same differ),
  // `signed by "Demo Software Ltd", but the file was changed after signing`.
  std::string message;
  // Read from the checked bytes once the check has passed (the signature
  // covers them): the fixed file version of the version information, the
  // ProductName of each of its string tables, and the program name of the
  // signature (empty without one).
  std::optional<FileVersion> version;
  std::vector<std::string> productNames;
  std::string programName;

  bool Ok() const { return status == AuthenticodeStatus::Trusted; }
};

// Checks the file at `path`, reading it in blocks (an installer of any size
// is hashed without being held in memory). Trusts nothing but the policy's
// roots; opens no network connection (no revocation lists, no AIA fetches).
// On success (the file may be run) returns a verdict with Ok() true, the
// signer's name, the timestamp's time when there is one, a message such as
// `signed by "Demo Software Ltd"`, and the version information and program
// name read from the bytes just checked. On failure returns the status of the first
// check that failed and a message saying what failed and who signed, if the
// signer is known. Throws nothing for anything found in the file.
AuthenticodeVerdict VerifyAuthenticodeFile(const std::string& path, const AuthenticodePolicy& policy);

// The same check on a file's bytes held in memory (as the fuzz target does);
// on Windows without WinVerifyTrust, which wants a file.
AuthenticodeVerdict VerifyAuthenticode(std::span<const uint8_t> image, const AuthenticodePolicy& policy);

// A release's checksum file (lines "<SHA-256 in hex>  <file name>", as
// sha256sum writes them) and its detached signature (DER CMS signed data, as
// `openssl cms -sign -binary -outform DER` makes it). The signature passes by
// the rules of an installer's signer (the chain to the trusted roots, code
// signing, the publisher); then every file it lists must lie beside it with
// that SHA-256.
struct ListedFile {
  std::string name;  // as the checksum file lists it
  bool ok = false;
  std::string message;  // "OK", or "FAILED (why)"
};

struct SumsVerdict {
  AuthenticodeVerdict signature;  // the checksum file's signature
  std::vector<ListedFile> files;  // in the file's order, once the signature passed
  bool ok = false;
  // One line, for instance `SHA256SUMS: signed by "Demo Software Ltd"; the 2
  // files it lists match`.
  std::string message;

  bool Ok() const { return ok; }
};

SumsVerdict VerifySignedSums(const std::string& sumsPath, const std::string& signaturePath,
                             const AuthenticodePolicy& policy);

}  // namespace platform
