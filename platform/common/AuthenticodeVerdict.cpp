#include "AuthenticodeVerdict.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

namespace platform::authenticode {

std::string Printable(const std::string& s) {
  constexpr size_t kMax = 200;
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
    if (out.size() >= kMax) {
      out += "...";
      break;
    }
  }
  return out;
}

Signer NamedSigner(std::vector<std::string> commonNames, std::vector<std::string> organisations) {
  Signer s;
  s.known = true;
  s.commonNames = std::move(commonNames);
  s.organisations = std::move(organisations);
  if (!s.organisations.empty()) {
    s.name = s.organisations.front();
  } else if (!s.commonNames.empty()) {
    s.name = s.commonNames.front();
  }
  return s;
}

namespace {

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsScalar(uint32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The next code point of UTF-8 text; false for a broken, overlong or
// out-of-range sequence.
bool NextUtf8(std::span<const uint8_t> in, size_t& at, uint32_t& c) {
  const uint8_t b = in[at];
  const size_t n = b < 0x80             ? 1
                   : (b & 0xE0) == 0xC0 ? 2
                   : (b & 0xF0) == 0xE0 ? 3
                   : (b & 0xF8) == 0xF0 ? 4
                                        : 0;
  if (n == 0 || in.size() - at < n) return false;
  static constexpr uint32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  c = b & kLeadBits[n];
  for (size_t i = 1; i < n; ++i) {
    if ((in[at + i] & 0xC0) != 0x80) return false;
    c = c << 6 | (in[at + i] & 0x3F);
  }
  if (c < kSmallest[n] || !IsScalar(c)) return false;
  at += n;
  return true;
}

// The text of a directory string in UTF-8; false for a type a name does not
// use or a broken encoding. The 8-bit types read as Latin-1.
bool DirectoryString(uint8_t type, std::span<const uint8_t> value, std::string& out) {
  out.clear();
  switch (type) {
    case 0x0C:  // UTF8String
      for (size_t at = 0; at < value.size();) {
        uint32_t c = 0;
        if (!NextUtf8(value, at, c)) return false;
        AppendUtf8(out, c);
      }
      return true;
    case 0x13:  // PrintableString
    case 0x14:  // TeletexString
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      for (uint8_t b : value) AppendUtf8(out, b);
      return true;
    case 0x1E:  // BMPString: UCS-2, big-endian
      if (value.size() % 2 != 0) return false;
      for (size_t at = 0; at < value.size(); at += 2) {
        const uint32_t c = static_cast<uint32_t>(value[at]) << 8 | value[at + 1];
        if (!IsScalar(c)) return false;
        AppendUtf8(out, c);
      }
      return true;
    case 0x1C:  // UniversalString: UCS-4, big-endian
      if (value.size() % 4 != 0) return false;
      for (size_t at = 0; at < value.size(); at += 4) {
        const uint32_t c = static_cast<uint32_t>(value[at]) << 24 |
                           static_cast<uint32_t>(value[at + 1]) << 16 |
                           static_cast<uint32_t>(value[at + 2]) << 8 | value[at + 3];
        if (!IsScalar(c)) return false;
        AppendUtf8(out, c);
      }
      return true;
    default:
      return false;
  }
}

constexpr uint8_t kOidCommonName[] = {0x55, 0x04, 0x03};        // 2.5.4.3
constexpr uint8_t kOidOrganizationName[] = {0x55, 0x04, 0x0A};  // 2.5.4.10

// Days since 1970-01-01 as a date of the proleptic Gregorian calendar.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

Signer SubjectSigner(std::span<const uint8_t> nameDer) {
  std::vector<std::string> commonNames, organisations;
  Der name;
  std::span<const uint8_t> in = nameDer;
  if (!ReadDer(in, name) || name.tag != tag::kSequence || !in.empty()) return NamedSigner({}, {});
  for (std::span<const uint8_t> rdns = name.content; !rdns.empty();) {
    Der rdn;
    if (!ReadDer(rdns, rdn) || rdn.tag != tag::kSet) return NamedSigner({}, {});
    for (std::span<const uint8_t> attributes = rdn.content; !attributes.empty();) {
      Der attribute, type, value;
      std::span<const uint8_t> parts;
      if (!ReadDer(attributes, attribute) || attribute.tag != tag::kSequence) return NamedSigner({}, {});
      parts = attribute.content;
      if (!ReadDer(parts, type) || type.tag != tag::kOid || !ReadDer(parts, value) || !parts.empty())
        return NamedSigner({}, {});
      std::vector<std::string>* list = SameBytes(type.content, kOidCommonName)         ? &commonNames
                                       : SameBytes(type.content, kOidOrganizationName) ? &organisations
                                                                                       : nullptr;
      if (list == nullptr) continue;
      std::string text;
      list->push_back(DirectoryString(value.tag, value.content, text) ? text : std::string("\0?", 2));
    }
  }
  return NamedSigner(std::move(commonNames), std::move(organisations));
}

bool HasControlCharacter(const std::string& utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto u = static_cast<unsigned char>(utf8[i]);
    if (u < 0x20 || u == 0x7F) return true;
    // U+0080 to U+009F in UTF-8
    if (u == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) return true;
  }
  return false;
}

bool NamesPublisher(const Signer& s, const std::string& expected) {
  if (expected.empty()) return false;
  const auto control = [](const std::vector<std::string>& entries) {
    return std::any_of(entries.begin(), entries.end(), HasControlCharacter);
  };
  if (control(s.commonNames) || control(s.organisations)) return false;
  auto one = [&](const std::vector<std::string>& entries) {
    return entries.size() == 1 && entries.front() == expected;
  };
  return one(s.organisations) || one(s.commonNames);
}

AuthenticodeVerdict Refusal(const Signer& signer, AuthenticodeStatus status, const std::string& reason) {
  AuthenticodeVerdict v;
  v.status = status;
  v.signer = signer.name;
  if (!signer.known) {
    v.message = reason;
  } else if (signer.name.empty()) {
    v.message = "signed by an unnamed publisher, but " + reason;
  } else {
    v.message = "signed by \"" + Printable(signer.name) + "\", but " + reason;
  }
  return v;
}

AuthenticodeVerdict PublisherVerdict(const Signer& signer, const AuthenticodePolicy& policy,
                                     std::optional<int64_t> timestamp) {
  const auto control = [](const std::vector<std::string>& entries) {
    return std::any_of(entries.begin(), entries.end(), HasControlCharacter);
  };
  if (control(signer.commonNames) || control(signer.organisations)) {
    // Whatever a system's text functions would make of such a name, it is no one's.
    return Refusal(signer, AuthenticodeStatus::WrongPublisher,
                   "the signer's name holds a control character or cannot be read");
  }
  if (!NamesPublisher(signer, policy.expectedPublisher)) {
    AuthenticodeVerdict v = Refusal(signer, AuthenticodeStatus::WrongPublisher, "");
    const std::string who =
        signer.name.empty() ? "an unnamed publisher" : "\"" + Printable(signer.name) + "\"";
    v.message = policy.expectedPublisher.empty()
                    ? "signed by " + who + ", but no expected publisher is set"
                    : "signed by " + who + ", expected \"" + Printable(policy.expectedPublisher) + "\"";
    return v;
  }
  AuthenticodeVerdict v;
  v.status = AuthenticodeStatus::Trusted;
  v.signer = signer.name;
  v.message = "signed by \"" + Printable(signer.name) + "\"";
  if (timestamp) {
    v.timestamp = std::chrono::system_clock::from_time_t(static_cast<time_t>(*timestamp));
    v.message += ", timestamped " + FormatUtc(*timestamp);
  }
  return v;
}

std::optional<AuthenticodeVerdict> ReadSignatureEntry(const ByteSource& file, PeLayout& pe,
                                                      std::vector<uint8_t>& entry) {
  const Signer unknown;
  const LayoutResult layout = ParsePeLayout(file);
  switch (layout.status) {
    case LayoutStatus::NotPe:
      return Refusal(unknown, AuthenticodeStatus::NotPe,
                     "not a Windows program file (" + layout.detail + ")");
    case LayoutStatus::Unsigned:
      return Refusal(unknown, AuthenticodeStatus::Unsigned, "not signed");
    case LayoutStatus::Damaged:
      return Refusal(unknown, AuthenticodeStatus::Damaged, "the signature is damaged: " + layout.detail);
    case LayoutStatus::Ok:
      break;
  }
  pe = layout.layout;
  entry.assign(static_cast<size_t>(pe.certTableSize - kWinCertHeader), 0);
  if (!file.Read(pe.certTableOffset + kWinCertHeader, entry)) {
    return Refusal(unknown, AuthenticodeStatus::Unreadable, "the file cannot be read");
  }
  return std::nullopt;
}

std::string FormatUtc(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  if (year < 0 || year > 9999) return "an unknown time";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(year), month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

}  // namespace platform::authenticode
