/*
 * Takes apart the DER structures of a signature: the PKCS #7 SignedData, its signers and
 * attributes, times, and time-stamp contents. ParseSignedData walks the outer layers and hands
 * each signer to ReadSignerInfo, which fills it through ReadAlgorithm and ReadAttributes;
 * AttributesOf, ParseTime, ParseTstInfo and ProgramName read further into the parts. Reads take
 * elements off the front of a span, so the calls must follow the order of the fields, and an
 * optional field counts on ExpectDer leaving the span in place when the tag differs. No signature
 * is verified here, only the structure is read.
 */
#include "SignedData.h"

#include "AuthenticodeFormat.h"
#include "PeVersion.h"

namespace platform::authenticode {

namespace {

bool ReadAttributes(std::span<const uint8_t> in, std::vector<Attribute>& out) {
  while (!in.empty()) {
    Der attribute, type, values;
    if (!ExpectDer(in, tag::kSequence, attribute)) return false;
    std::span<const uint8_t> fields = attribute.content;
    if (!ExpectDer(fields, tag::kOid, type) || !ExpectDer(fields, tag::kSet, values) || !fields.empty())
      return false;
    Attribute a;
    a.type = DottedOid(type.content);
    if (a.type.empty()) return false;
    std::span<const uint8_t> rest = values.content;
    while (!rest.empty()) {
      Der value;
      if (!ReadDer(rest, value)) return false;
      a.values.push_back(value.whole);
    }
    out.push_back(std::move(a));
  }
  return true;
}

// Reads the fields in their CMS order; anything left at the end is refused. On failure `out` may
// be partly filled.
bool ReadSignerInfo(std::span<const uint8_t> in, SignerInfo& out) {
  Der version, id, attributes, signature;
  if (!ExpectDer(in, tag::kInteger, version)) return false;
  // The signer is named by issuer and serial number, or by a key identifier.
  if (ExpectDer(in, tag::kSequence, id)) {
    std::span<const uint8_t> fields = id.content;
    Der issuer, serial;
    if (!ExpectDer(fields, tag::kSequence, issuer) || !ExpectDer(fields, tag::kInteger, serial) ||
        !fields.empty())
      return false;
    out.issuer = issuer.whole;
    out.serial = serial.content;
  } else if (ExpectDer(in, 0x80, id)) {
    out.keyId = id.content;
  } else {
    return false;
  }
  if (!ReadAlgorithm(in, out.digestAlgorithm)) return false;
  if (ExpectDer(in, tag::kContext0, attributes)) {
    if (!ReadAttributes(attributes.content, out.signedAttributes)) return false;
    // Kept with its [0] tag. CMS hashes these attributes with a SET tag in that place, so the
    // bytes cannot be hashed as they stand.
    out.signedAttributesDer = attributes.whole;
  }
  if (!ReadAlgorithm(in, out.signatureAlgorithm) || !ExpectDer(in, tag::kOctetString, signature))
    return false;
  out.signature = signature.content;
  if (ExpectDer(in, tag::kContext1, attributes) &&
      !ReadAttributes(attributes.content, out.unsignedAttributes)) {
    return false;
  }
  return in.empty();
}

// Gives -1 for a non-digit or when the text ends early, which the range checks in ParseTime then
// refuse.
int Digits(std::span<const uint8_t> text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so a leap day comes last and January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4, the year in it 369 and the day in that year 306: 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

// `*parameters` is left as it was when the algorithm carries none, and they are not read at all
// when the pointer is null.
bool ReadAlgorithm(std::span<const uint8_t>& in, std::string& oid, Der* parameters) {
  Der algorithm, id;
  if (!ExpectDer(in, tag::kSequence, algorithm)) return false;
  std::span<const uint8_t> fields = algorithm.content;
  if (!ExpectDer(fields, tag::kOid, id)) return false;
  oid = DottedOid(id.content);
  if (parameters != nullptr && !fields.empty() && !ReadDer(fields, *parameters)) return false;
  return !oid.empty();
}

std::string DottedOid(std::span<const uint8_t> content) {
  // A high bit in the last byte means a number that does not end; empty text stands for malformed
  // input.
  if (content.empty() || (content.back() & 0x80) != 0) return {};
  std::string out;
  uint64_t value = 0;
  bool first = true;
  for (uint8_t b : content) {
    // Stops before the shift would push bits out of 64.
    if (value > (UINT64_MAX >> 7)) return {};
    value = value << 7 | (b & 0x7F);
    if (b & 0x80) continue;
    if (first) {
      // The first number packs two parts as 40 times the first plus the second, and the first is
      // at most 2. The bytes 2A 86 48 give 42, so "1.2", then 6 * 128 + 72 = 840.
      const uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = std::to_string(top) + "." + std::to_string(value - top * 40);
      first = false;
    } else {
      out += "." + std::to_string(value);
    }
    value = 0;
  }
  return out;
}

SignedDataStatus ParseSignedData(std::span<const uint8_t> der, SignedData& out, size_t& length) {
  using S = SignedDataStatus;
  Der info, type, explicitContent, signedData, version, algorithms, encapsulated, certificates, signers;
  std::span<const uint8_t> in = der;
  if (!ExpectDer(in, tag::kSequence, info)) return S::Undecodable;
  // Set as soon as the outer element is read, so it holds even when a later step fails; bytes
  // after that element in `der` are allowed.
  length = info.whole.size();
  std::span<const uint8_t> fields = info.content;
  if (!ExpectDer(fields, tag::kOid, type)) return S::Undecodable;
  // Another content type is NotSigned, not Undecodable; so is a malformed OID, as its text is
  // empty.
  if (DottedOid(type.content) != "1.2.840.113549.1.7.2") return S::NotSigned;
  if (!ExpectDer(fields, tag::kContext0, explicitContent) || !fields.empty()) return S::Undecodable;
  std::span<const uint8_t> inner = explicitContent.content;
  if (!ExpectDer(inner, tag::kSequence, signedData) || !inner.empty()) return S::Undecodable;

  std::span<const uint8_t> sd = signedData.content;
  if (!ExpectDer(sd, tag::kInteger, version) || !ExpectDer(sd, tag::kSet, algorithms)) return S::Undecodable;
  for (std::span<const uint8_t> a = algorithms.content; !a.empty();) {
    std::string oid;
    if (!ReadAlgorithm(a, oid)) return S::Undecodable;
    out.digestAlgorithms.push_back(oid);
  }
  if (!ExpectDer(sd, tag::kSequence, encapsulated)) return S::Undecodable;
  std::span<const uint8_t> enc = encapsulated.content;
  Der contentType, contentWrapper, content;
  if (!ExpectDer(enc, tag::kOid, contentType)) return S::Undecodable;
  out.contentType = DottedOid(contentType.content);
  // The content is optional; without it `out.content` is not touched. It is kept with its own tag
  // but without the wrapper.
  if (ExpectDer(enc, tag::kContext0, contentWrapper)) {
    std::span<const uint8_t> c = contentWrapper.content;
    if (!ReadDer(c, content) || !c.empty()) return S::Undecodable;
    out.content = content.whole;
  }
  if (!enc.empty()) return S::Undecodable;
  if (ExpectDer(sd, tag::kContext0, certificates)) {
    // Other kinds of certificate than X.509 ones are passed over.
    for (std::span<const uint8_t> c = certificates.content; !c.empty();) {
      Der one;
      if (!ReadDer(c, one)) return S::Undecodable;
      if (one.tag == tag::kSequence) out.certificates.push_back(one.whole);
    }
  }
  Der revocations;
  // The call is still needed to step over revocation lists, or the signers would not be next in
  // `sd`.
  ExpectDer(sd, tag::kContext1, revocations);  // not looked at
  if (!ExpectDer(sd, tag::kSet, signers) || !sd.empty()) return S::Undecodable;
  for (std::span<const uint8_t> s = signers.content; !s.empty();) {
    Der one;
    SignerInfo signer;
    if (!ExpectDer(s, tag::kSequence, one) || !ReadSignerInfo(one.content, signer)) return S::Undecodable;
    out.signers.push_back(std::move(signer));
  }
  return S::Ok;
}

// The pointers lead into `attributes` and are good only as long as it is unchanged. All matches
// are returned, so a caller can refuse duplicates as ProgramName does.
std::vector<const Attribute*> AttributesOf(const std::vector<Attribute>& attributes,
                                           const std::string& type) {
  std::vector<const Attribute*> out;
  for (const Attribute& a : attributes) {
    if (a.type == type) out.push_back(&a);
  }
  return out;
}

bool ParseTime(std::span<const uint8_t> der, int64_t& seconds) {
  Der t;
  if (!ReadDer(der, t) || (t.tag != tag::kUtcTime && t.tag != tag::kGeneralizedTime)) return false;
  const std::span<const uint8_t> text = t.content;
  size_t at = 0;
  int year;
  if (t.tag == tag::kUtcTime) {
    year = Digits(text, 0, 2);
    if (year < 0) return false;
    // 49 means 2049, 50 means 1950.
    year += year < 50 ? 2000 : 1900;
    at = 2;
  } else {
    year = Digits(text, 0, 4);
    at = 4;
  }
  const int month = Digits(text, at, 2), day = Digits(text, at + 2, 2), hour = Digits(text, at + 4, 2),
            minute = Digits(text, at + 6, 2), second = Digits(text, at + 8, 2);
  // A -1 from Digits falls below each lower bound. Second 60 admits a leap second, which counts as
  // the first second of the next minute.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return false;
  }
  at += 10;
  // A fraction of a second may follow in a generalised time; the zone must be Z.
  if (t.tag == tag::kGeneralizedTime && at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  // The length is compared first, so `text[at]` is read only when exactly one character is left.
  if (at + 1 != text.size() || text[at] != 'Z') return false;
  seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

bool ParseTstInfo(std::span<const uint8_t> der, TstInfo& out) {
  Der info, version, policy, imprint, hashed, serial, time;
  if (!ExpectDer(der, tag::kSequence, info) || !der.empty()) return false;
  std::span<const uint8_t> f = info.content;
  // Optional fields may follow the time, so `f` need not be empty.
  if (!ExpectDer(f, tag::kInteger, version) || !ExpectDer(f, tag::kOid, policy) ||
      !ExpectDer(f, tag::kSequence, imprint) || !ExpectDer(f, tag::kInteger, serial) ||
      !ExpectDer(f, tag::kGeneralizedTime, time)) {
    return false;
  }
  out.version = version.content.size() == 1 ? version.content[0] : -1;
  std::span<const uint8_t> m = imprint.content;
  if (!ReadAlgorithm(m, out.imprintAlgorithm) || !ExpectDer(m, tag::kOctetString, hashed) || !m.empty()) {
    return false;
  }
  out.imprint = hashed.content;
  return ParseTime(time.whole, out.time);
}

std::string ProgramName(const SignerInfo& signer) {
  // SpcSpOpusInfo ::= SEQUENCE { programName [0] EXPLICIT SpcString OPTIONAL, moreInfo [1] ... }
  // SpcString ::= CHOICE { unicode [0] IMPLICIT BMPString, ascii [1] IMPLICIT IA5String }
  const std::vector<const Attribute*> found = AttributesOf(signer.signedAttributes, "1.3.6.1.4.1.311.2.1.12");
  // Two attributes of this type, or two values in one, give no name rather than a choice between
  // them.
  if (found.size() != 1 || found.front()->values.size() != 1) return {};
  std::span<const uint8_t> in = found.front()->values.front();
  Der info, name, text;
  if (!ExpectDer(in, tag::kSequence, info) || !in.empty()) return {};
  std::span<const uint8_t> fields = info.content;
  if (!ExpectDer(fields, tag::kContext0, name)) return {};
  std::span<const uint8_t> choice = name.content;
  if (!ReadDer(choice, text) || !choice.empty()) return {};
  if (text.tag == 0x81) {
    std::string ascii(text.content.begin(), text.content.end());
    for (char c : ascii) {
      if (static_cast<unsigned char>(c) >= 0x80) return {};
    }
    return ascii;
  }
  if (text.tag != 0x80 || text.content.size() % 2 != 0) return {};
  std::vector<uint16_t> units;
  // A BMPString is big-endian, unlike the text of a version resource: 00 41 is "A".
  for (size_t i = 0; i < text.content.size(); i += 2)
    units.push_back(static_cast<uint16_t>(text.content[i] << 8 | text.content[i + 1]));
  return Utf8FromUtf16(units).value_or(std::string());
}

}  // namespace platform::authenticode
