/*
 * Turns the result of a signature check into a verdict with a text for the user.
 * ReadSignatureEntry comes first and either refuses the file or hands over its layout and
 * certificate entry. SubjectSigner collects the names of the certificate's subject and passes them
 * to NamedSigner, which settles on one publisher. PublisherVerdict then compares that publisher
 * with the policy, and uses WrittenDifference to explain a mismatch that the eye would miss. Names
 * are compared in their raw form and go through Printable just for the message.
 */
#include "AuthenticodeVerdict.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/Text.h"

namespace platform::authenticode {

std::string Printable(const std::string& s) {
  // Counted in bytes of output and tested after a whole character, so the result can reach 203
  // bytes plus the three dots.
  constexpr size_t kMax = 200;
  std::string out;
  for (size_t at = 0; at < s.size();) {
    const auto u = static_cast<unsigned char>(s[at]);
    // Whole characters only: a byte that is not part of UTF-8 shows as '?'.
    const size_t bad = Utf8ErrorAt(std::string_view(s).substr(at, 4));
    const size_t n = u < 0x80 ? 1 : u < 0xE0 ? 2 : u < 0xF0 ? 3 : 4;
    if (bad == 0 || u < 0x20 || u == 0x7F) {
      out += '?';
      // Moves on by one byte, so a broken sequence gives a '?' for each of its bytes that cannot
      // start a character.
      ++at;
    } else {
      out.append(s, at, n);
      at += n;
    }
    if (out.size() >= kMax && at < s.size()) {
      out += "...";
      break;
    }
  }
  return out;
}

// Organisations take precedence as a whole: one organisation with three common names is
// unambiguous, while two organisations are ambiguous even if their texts are equal. With both
// lists empty the signer is known but has no name.
Signer NamedSigner(std::vector<std::string> commonNames, std::vector<std::string> organisations) {
  Signer s;
  s.known = true;
  s.commonNames = std::move(commonNames);
  s.organisations = std::move(organisations);
  // Refers to the lists inside s, because the parameters have been moved from.
  const std::vector<std::string>& from = s.organisations.empty() ? s.commonNames : s.organisations;
  if (!from.empty()) s.name = from.front();
  s.ambiguous = from.size() > 1;
  return s;
}

namespace {

bool IsScalar(uint32_t c) {
  // Surrogates are left out, so a BMPString holding a UTF-16 surrogate pair counts as unreadable.
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The text of a directory string in UTF-8; false for a type a name does not
// use or a broken encoding. The 8-bit types read as Latin-1.
bool DirectoryString(uint8_t type, std::span<const uint8_t> value, std::string& out) {
  out.clear();
  switch (type) {
    case 0x0C:  // UTF8String
      out.assign(value.begin(), value.end());
      return Utf8ErrorAt(out) == std::string_view::npos;
    case 0x13:  // PrintableString
    case 0x14:  // TeletexString
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      // A Latin-1 byte is its own code point: 0xE9 becomes the two bytes 0xC3 0xA9.
      for (uint8_t b : value) AppendUtf8(out, b);
      return true;
    case 0x1E:  // BMPString: UCS-2, big-endian
      if (value.size() % 2 != 0) return false;
      for (size_t at = 0; at < value.size(); at += 2) {
        const uint32_t c = static_cast<uint32_t>(value[at]) << 8 | value[at + 1];
        // On failure out may hold the characters read so far, so callers must not use it.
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
  // Moves the origin to 1 March of year 0. Years then start in March and a leap day falls at the
  // very end. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of
  // the year, which is 1 January 1970.
  z += 719468;
  // An era is 400 years or 146097 days. The adjustment makes the division round down for negative
  // values, so doe stays in 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, the month lengths repeat in groups of five months with 153 days; mp is 0 for
  // March and 11 for February.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year: 1600 + 369 + 1 = 1970.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

Signer SubjectSigner(std::span<const uint8_t> nameDer) {
  std::vector<std::string> commonNames, organisations;
  Der name;
  std::span<const uint8_t> in = nameDer;
  // A structural error here or further down drops the names already collected, so a half-read
  // subject never yields a publisher.
  if (!ReadDer(in, name) || name.tag != tag::kSequence || !in.empty()) return NamedSigner({}, {});
  for (std::span<const uint8_t> rdns = name.content; !rdns.empty();) {
    Der rdn;
    if (!ReadDer(rdns, rdn) || rdn.tag != tag::kSet) return NamedSigner({}, {});
    // One set can hold several attributes, and each of them is read.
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
      // Other attribute types are skipped, but after their structure has been checked.
      if (list == nullptr) continue;
      std::string text;
      // The explicit length keeps the leading NUL, which a plain literal would end at.
      // HasControlCharacter later finds it, and the entry still counts towards ambiguity.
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
  // An unset expected publisher must not match a signer without a name, so both empty cases are
  // refused before the comparison.
  if (expected.empty() || s.ambiguous || s.name.empty()) return false;
  const auto control = [](const std::vector<std::string>& entries) {
    return std::any_of(entries.begin(), entries.end(), HasControlCharacter);
  };
  // Both lists are searched, including the common names that take no part in the comparison when
  // there is an organisation.
  if (control(s.commonNames) || control(s.organisations)) return false;
  return s.name == expected;
}

namespace {

// Precomposed Latin letters U+00C0 to U+017F as their canonical
// decomposition: the base letter ('.' for none) and the combining mark.
constexpr char kLatinBase[] =
    "AAAAAA.CEEEEIIII.NOOOOO..UUUUY..aaaaaa.ceeeeiiii.nooooo..uuuuy.y"
    "AaAaAaCcCcCcCcDd..EeEeEeEeEeGgGgGgGgHh..IiIiIiIiI...JjKk.LlLlLl."
    "...NnNnNn...OoOoOo..RrRrRrSsSsSsSsTtTt..UuUuUuUuUuUuWwYyYZzZzZz.";
// Parallel to kLatinBase, with '.' in the same places. A character is an index into kMarks, 0 to 9
// and then a to c for 10 to 12; U+00E9 finds 'e' and '1', which is U+0301.
constexpr char kLatinMark[] =
    "012378.b01270127.301237..01271..012378.b01270127.301237..01271.7"
    "4455cc112266aaaa..445566ccaa225566bb22..334455cc6...22bb.11bbaa."
    "...11bbaa...445599..11bbaa1122bbaabbaa..3344558899cc222271166aa.";
constexpr uint32_t kMarks[] = {0x300, 0x301, 0x302, 0x303, 0x304, 0x306, 0x307,
                               0x308, 0x30A, 0x30B, 0x30C, 0x327, 0x328};

bool Invisible(uint32_t c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

bool OtherSpace(uint32_t c) {
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code points of a text: UTF-8, or each byte one Latin-1 character when
// it is not UTF-8 (`latin1` then set).
std::vector<uint32_t> CodePoints(const std::string& text, bool& latin1) {
  std::vector<uint32_t> out;
  // One error anywhere makes the whole text Latin-1; the two readings are not mixed within a text.
  latin1 = Utf8ErrorAt(text) != std::string_view::npos;
  for (size_t at = 0; at < text.size();) {
    const auto b = static_cast<uint8_t>(text[at]);
    if (latin1 || b < 0x80) {
      out.push_back(b);
      ++at;
      continue;
    }
    const size_t n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. 0xC3
    // 0xA9 gives 3 << 6 | 0x29 = 0xE9. The bytes after it exist because the text was checked as a
    // whole above.
    uint32_t c = b & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) c = c << 6 | (static_cast<uint8_t>(text[at + i]) & 0x3F);
    out.push_back(c);
    at += n;
  }
  return out;
}

// What a text looks like: the Latin letters with diacritics decomposed, every
// other space a space, the invisible characters left out. Case, and every
// other character, stay as they are.
std::vector<uint32_t> Appearance(const std::vector<uint32_t>& text) {
  std::vector<uint32_t> out;
  for (uint32_t c : text) {
    // Tested before the spaces and letters, so these leave no trace in the result.
    if (Invisible(c)) continue;
    if (OtherSpace(c)) {
      out.push_back(0x20);
    } else if (c >= 0xC0 && c < 0x180 && kLatinBase[c - 0xC0] != '.') {
      const char mark = kLatinMark[c - 0xC0];
      // A letter that is already written as base and mark passes through below unchanged, so both
      // spellings end up as the same two code points.
      out.push_back(static_cast<uint8_t>(kLatinBase[c - 0xC0]));
      out.push_back(kMarks[mark <= '9' ? mark - '0' : mark - 'a' + 10]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string CodePointList(std::span<const uint32_t> list) {
  // Happens when one name merely has something extra, such as a zero-width space the other lacks.
  if (list.empty()) return "nothing";
  std::string out;
  for (size_t i = 0; i < list.size() && i < 8; ++i) {
    char one[16];
    // The longest item, a space and "U+10FFFF", takes 9 characters and the terminator, which fits
    // in 16.
    std::snprintf(one, sizeof one, "%sU+%04X", i == 0 ? "" : " ", static_cast<unsigned>(list[i]));
    out += one;
  }
  return list.size() > 8 ? out + " ..." : out;
}

}  // namespace

// Two names look the same when they differ and are equal after the Latin
// letters U+00C0 to U+017F are decomposed (NFC against NFD), the other
// spaces (no-break, en, em, thin, ideographic, ...) made spaces and the
// invisible ones (zero-width, soft hyphen, byte order mark) left out, a text
// that is not UTF-8 read as Latin-1. Case is never folded: names that differ
// in case do not look the same.
std::string WrittenDifference(const std::string& signer, const std::string& expected) {
  if (signer == expected) return {};
  bool signerLatin1 = false, expectedLatin1 = false;
  const std::vector<uint32_t> a = CodePoints(signer, signerLatin1), b = CodePoints(expected, expectedLatin1);
  if (Appearance(a) != Appearance(b)) return {};
  const std::string head = "they look the same but are written differently: ";
  // Code points would not show this difference: the byte 0xE9 alone and the UTF-8 form 0xC3 0xA9
  // both read as U+00E9, leaving nothing to list.
  if (expectedLatin1) return head + "the expected name is not UTF-8 (it reads as Latin-1 text)";
  // What remains between the common start and the common end is reported. For "Café" with a
  // composed and a decomposed last letter, the prefix is 3 and the rest is U+00E9 against U+0065
  // U+0301.
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  // Limited to what the prefix left over, so the two never overlap and the lengths below cannot
  // wrap.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  return head + CodePointList(std::span(a).subspan(prefix, a.size() - prefix - suffix)) +
         " in the signer's name, " + CodePointList(std::span(b).subspan(prefix, b.size() - prefix - suffix)) +
         " in the expected one";
}

AuthenticodeVerdict Refusal(const Signer& signer, AuthenticodeStatus status, const std::string& reason) {
  AuthenticodeVerdict v;
  v.status = status;
  // The raw name is kept in the verdict; the message gets the printable form.
  v.signer = signer.name;
  // Before the certificate has been read there is no one to name, so the reason stands alone.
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
  // Tested ahead of ambiguity and the comparison. NamesPublisher would refuse such a signer too,
  // but the message would then speak of a mismatch.
  if (control(signer.commonNames) || control(signer.organisations)) {
    // Whatever a system's text functions would make of such a name, it is no one's.
    return Refusal(signer, AuthenticodeStatus::WrongPublisher,
                   "the signer's name holds a control character or cannot be read");
  }
  if (signer.ambiguous) {
    return Refusal(signer, AuthenticodeStatus::WrongPublisher,
                   signer.organisations.size() > 1
                       ? "the signer's certificate names more than one organisation"
                       : "the signer's certificate names more than one common name");
  }
  if (!NamesPublisher(signer, policy.expectedPublisher)) {
    // Called for the status and the signer's name; the message it builds is replaced on both paths
    // below.
    AuthenticodeVerdict v = Refusal(signer, AuthenticodeStatus::WrongPublisher, "");
    const std::string who =
        signer.name.empty() ? "an unnamed publisher" : "\"" + Printable(signer.name) + "\"";
    const std::string& expected = policy.expectedPublisher;
    if (expected.empty()) {
      v.message = "signed by " + who + ", but no expected publisher is set";
      return v;
    }
    v.message = "signed by " + who + ", expected \"" + Printable(expected) + "\"";
    // Empty when the names really look different, and then the next hint is tried.
    if (const std::string differs = WrittenDifference(signer.name, expected); !differs.empty()) {
      v.message += " (" + differs + ")";
    } else if (!signer.organisations.empty() &&
               std::find(signer.commonNames.begin(), signer.commonNames.end(), expected) !=
                   signer.commonNames.end()) {
      // Explains the case where the expected text is one of the common names but the organisation,
      // which takes precedence, is another.
      v.message += " (the publisher is the certificate's organisation; its common name is not compared)";
    }
    return v;
  }
  // Reached when the signer has exactly one publisher entry, equal to the expected text, and no
  // control characters in its names.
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
  // A default signer is not known, so the refusals below consist of the bare reason.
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
  // Set before the entry is read, so pe is filled even when that read fails and a refusal is
  // returned.
  pe = layout.layout;
  // ParsePeLayout accepts sizes from the 8-byte header up to kMaxCertTable, so this neither wraps
  // nor allocates without bound. The entry still includes the padding after the PKCS#7 data.
  entry.assign(static_cast<size_t>(pe.certTableSize - kWinCertHeader), 0);
  if (!file.Read(pe.certTableOffset + kWinCertHeader, entry)) {
    return Refusal(unknown, AuthenticodeStatus::Unreadable, "the file cannot be read");
  }
  // No verdict means success: the caller goes on with pe and entry.
  return std::nullopt;
}

std::string FormatUtc(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  // Division rounds towards zero, so times before 1970 need a step back: -1 gives day -1 and
  // second 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  // Keeps the year at four digits, so the text has 23 characters and fits the buffer.
  if (year < 0 || year > 9999) return "an unknown time";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(year), month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

}  // namespace platform::authenticode
