#pragma once
// The verdict half of the Authenticode check, the same on every backend: the
// signer's names, the check of the expected publisher and the texts of the
// verdicts. The check itself is AuthenticodeCheck.h.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "AuthenticodeFormat.h"
#include "platform/Authenticode.h"

namespace platform::authenticode {

// The largest trusted roots file read.
constexpr size_t kMaxRootsFile = 16u << 20;

// A name from a certificate, fit for one line of text.
std::string Printable(const std::string& s);

struct Signer {
  bool known = false;
  // The publisher: the subject's organisation when it names one, else its
  // common name. The one name compared with the expected publisher and shown.
  std::string name;
  // More than one entry of the kind the publisher is taken from: no publisher.
  bool ambiguous = false;
  std::vector<std::string> commonNames;
  std::vector<std::string> organisations;
};

// A signer with the names of its certificate's subject.
Signer NamedSigner(std::vector<std::string> commonNames, std::vector<std::string> organisations);

// A signer with the names of the DER `Name` of its certificate's subject, in
// UTF-8: each backend hands over the encoded subject, so that both read every
// name alike, whole. An entry that cannot be read (a broken encoding, a string
// type a name does not use) is kept as a text with a NUL, which never matches.
// An unreadable subject gives a known signer without names.
Signer SubjectSigner(std::span<const uint8_t> nameDer);

// True when the text holds a control character (C0, DEL or C1), NUL included.
bool HasControlCharacter(const std::string& utf8);

// The publisher matches when it is the expected text, byte for byte; a signer
// without one publisher, or any of whose names holds a control character,
// matches nothing.
bool NamesPublisher(const Signer& s, const std::string& expected);

// When two names that differ look the same (see the .cpp for the rule), how
// they differ in their writing, for a refusal; empty when they do not look
// the same (or are the same).
std::string WrittenDifference(const std::string& signer, const std::string& expected);

// A refusal for `reason`, told as the signer's once the signer is known.
AuthenticodeVerdict Refusal(const Signer& signer, AuthenticodeStatus status, const std::string& reason);

// The verdict once every check of the signature has passed: the expected
// publisher decides. `timestamp`: seconds since 1970 of a verified timestamp.
AuthenticodeVerdict PublisherVerdict(const Signer& signer, const AuthenticodePolicy& policy,
                                     std::optional<int64_t> timestamp);

// Reads the certificate table's one entry (after its header) into `entry`;
// a refusal when the file is no PE image, is not signed, or cannot be read.
std::optional<AuthenticodeVerdict> ReadSignatureEntry(const ByteSource& file, PeLayout& pe,
                                                      std::vector<uint8_t>& entry);

// Passes the parts of the image that its hash covers to add(span), in order,
// in pieces; false when the file cannot be read or add fails.
template <class Add>
bool ForEachHashedPart(const ByteSource& file, const PeLayout& layout, Add add) {
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {0, layout.checksumOffset},
      {layout.checksumOffset + 4, layout.securityEntryOffset},
      {layout.securityEntryOffset + 8, layout.certTableOffset},
  };
  std::vector<uint8_t> buffer(64 * 1024);
  for (auto [from, to] : ranges) {
    while (from < to) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - from));
      if (!file.Read(from, std::span(buffer).first(n)) || !add(std::span<const uint8_t>(buffer).first(n)))
        return false;
      from += n;
    }
  }
  return true;
}

// "YYYY-MM-DD hh:mm:ss UTC", or "an unknown time" outside the years 0 to 9999.
std::string FormatUtc(int64_t seconds);

}  // namespace platform::authenticode
