/*
 * Walks the DER of a certificate from the outside in and fills a Certificate with the fields
 * found. ParseCertificate takes the elements in their fixed order, each read moving a span past
 * what it took, and passes the key to ReadKey and the extensions to ReadExtensions. The byte
 * fields of the result are views into the caller's buffer, which must outlive it. An unreadable
 * key only leaves its size at 0, whereas an unreadable extension fails the whole parse.
 */
#include "Certificate.h"

#include "AuthenticodeFormat.h"
#include "SignedData.h"

namespace platform::authenticode {

namespace {

// Counts from the highest set bit, so leading zero bytes add nothing: 00 C0 01 drops to C0 01,
// which gives 1 * 8 + 8 = 16 bits. Empty or all-zero content gives 0.
size_t IntegerBits(std::span<const uint8_t> content) {
  while (!content.empty() && content.front() == 0) content = content.subspan(1);
  if (content.empty()) return 0;
  size_t bits = (content.size() - 1) * 8;
  for (uint8_t top = content.front(); top != 0; top >>= 1) ++bits;
  return bits;
}

size_t CurveBits(const std::string& curve) {
  if (curve == "1.2.840.10045.3.1.7" || curve == "1.3.132.0.10") return 256;  // P-256, secp256k1
  if (curve == "1.3.132.0.34") return 384;                                    // P-384
  if (curve == "1.3.132.0.35") return 521;                                    // P-521
  return 0;
}

// Reports no failure: whatever cannot be read, or an algorithm or curve not listed here, leaves
// keyBits at the 0 that ParseCertificate reset it to.
void ReadKey(std::span<const uint8_t> spki, Certificate& out) {
  Der parameters, bits;
  if (!ReadAlgorithm(spki, out.keyAlgorithm, &parameters) || !ExpectDer(spki, tag::kBitString, bits) ||
      bits.content.empty()) {
    return;
  }
  // The first content byte of a BIT STRING counts its unused bits and is not part of the key; the
  // check for empty content above makes this skip valid.
  std::span<const uint8_t> key = bits.content.subspan(1);
  if (out.keyAlgorithm == "1.2.840.113549.1.1.1") {  // RSA: the modulus
    Der rsa, modulus;
    if (ReadDer(key, rsa) && rsa.tag == tag::kSequence) {
      std::span<const uint8_t> fields = rsa.content;
      if (ExpectDer(fields, tag::kInteger, modulus)) out.keyBits = IntegerBits(modulus.content);
    }
  } else if (out.keyAlgorithm == "1.2.840.10045.2.1" && parameters.tag == tag::kOid) {  // EC: the curve
    out.keyBits = CurveBits(DottedOid(parameters.content));
  } else if (out.keyAlgorithm == "1.2.840.10040.4.1" && parameters.tag == tag::kSequence) {  // DSA: p
    std::span<const uint8_t> fields = parameters.content;
    Der p;
    if (ExpectDer(fields, tag::kInteger, p)) out.keyBits = IntegerBits(p.content);
  }
}

bool ReadExtension(const std::string& type, bool critical, std::span<const uint8_t> value, Certificate& out) {
  Der v;
  if (type == "2.5.29.15") {  // key usage
    if (!ExpectDer(value, tag::kBitString, v) || v.content.empty()) return false;
    uint16_t bits = 0;
    // Byte 0 is the count of unused bits, so the flags start at byte 1. Content 05 A0 gives
    // 0xA000, which includes kDigitalSignature; a missing second flag byte reads as zero.
    if (v.content.size() > 1) bits = static_cast<uint16_t>(v.content[1] << 8);
    if (v.content.size() > 2) bits |= v.content[2];
    out.keyUsage = bits;
  } else if (type == "2.5.29.37") {  // extended key usage
    if (!ExpectDer(value, tag::kSequence, v)) return false;
    // Set before the loop so that a list without entries still differs from a missing extension.
    out.extendedUsages.emplace();
    out.extendedUsageCritical = critical;
    for (std::span<const uint8_t> rest = v.content; !rest.empty();) {
      Der oid;
      if (!ExpectDer(rest, tag::kOid, oid) || DottedOid(oid.content).empty()) return false;
      out.extendedUsages->push_back(DottedOid(oid.content));
    }
  } else if (type == "2.5.29.19") {  // basic constraints
    if (!ExpectDer(value, tag::kSequence, v)) return false;
    out.basicConstraints = true;
    std::span<const uint8_t> fields = v.content;
    Der ca, length;
    // Both fields are optional: without the BOOLEAN, ca stays false, and without the INTEGER,
    // pathLength stays unset.
    if (ExpectDer(fields, tag::kBoolean, ca)) out.ca = ca.content.size() == 1 && ca.content[0] != 0;
    if (ExpectDer(fields, tag::kInteger, length)) {
      // A set top bit would mean a negative number, and at most 8 bytes fit into n. Content 01 00
      // gives 1 * 256 + 0 = 256.
      if (length.content.empty() || length.content.size() > 8 || (length.content[0] & 0x80) != 0)
        return false;
      uint64_t n = 0;
      for (uint8_t b : length.content) n = n << 8 | b;
      out.pathLength = n;
    }
  } else if (type == "2.5.29.14") {  // subject key identifier
    if (!ExpectDer(value, tag::kOctetString, v)) return false;
    out.keyId = v.content;
  } else {
    return true;
  }
  // Each branch above has moved value past its one element, so leftover bytes make the extension
  // unreadable.
  return value.empty();
}

bool ReadExtensions(std::span<const uint8_t> in, Certificate& out) {
  Der list;
  if (!ExpectDer(in, tag::kSequence, list) || !in.empty()) return false;
  for (std::span<const uint8_t> rest = list.content; !rest.empty();) {
    Der extension, type, critical, value;
    if (!ExpectDer(rest, tag::kSequence, extension)) return false;
    std::span<const uint8_t> fields = extension.content;
    if (!ExpectDer(fields, tag::kOid, type)) return false;
    // The critical flag may be absent, which counts as false; the value is then read from the same
    // place.
    const bool isCritical = ExpectDer(fields, tag::kBoolean, critical) && critical.content.size() == 1 &&
                            critical.content[0] != 0;
    if (!ExpectDer(fields, tag::kOctetString, value) || !fields.empty()) return false;
    if (!ReadExtension(DottedOid(type.content), isCritical, value.content, out)) return false;
  }
  return true;
}

}  // namespace

bool ParseCertificate(std::span<const uint8_t> der, Certificate& out) {
  // Clears results of an earlier parse. After a false return, out may be partly filled and must
  // not be used.
  out = Certificate{};
  Der cert, tbs, version, serial, issuer, validity, subject, spki, extensions;
  std::span<const uint8_t> in = der;
  if (!ExpectDer(in, tag::kSequence, cert) || !in.empty()) return false;
  out.der = cert.whole;
  std::span<const uint8_t> parts = cert.content;
  if (!ExpectDer(parts, tag::kSequence, tbs) || !ReadAlgorithm(parts, out.signatureAlgorithm)) return false;
  std::span<const uint8_t> f = tbs.content;
  if (ExpectDer(f, tag::kContext0, version)) {
    std::span<const uint8_t> v = version.content;
    Der number;
    if (!ExpectDer(v, tag::kInteger, number) || number.content.size() != 1) return false;
    // The encoded number is one below the version, so 2 means version 3; without the field,
    // version keeps its default of 1.
    out.version = number.content[0] + 1;
  }
  std::string tbsAlgorithm;
  if (!ExpectDer(f, tag::kInteger, serial) || !ReadAlgorithm(f, tbsAlgorithm) ||
      !ExpectDer(f, tag::kSequence, issuer) || !ExpectDer(f, tag::kSequence, validity) ||
      !ExpectDer(f, tag::kSequence, subject) || !ExpectDer(f, tag::kSequence, spki)) {
    return false;
  }
  out.serial = serial.content;
  out.issuer = issuer.whole;
  out.subject = subject.whole;
  ReadKey(spki.content, out);
  // The unique identifiers [1] and [2] may come before the extensions.
  Der unique;
  // The results are ignored because either identifier may be missing; one that is there has to be
  // stepped over to reach the extensions.
  ExpectDer(f, 0x81, unique);
  ExpectDer(f, 0x82, unique);
  if (ExpectDer(f, tag::kContext3, extensions) && !ReadExtensions(extensions.content, out)) return false;
  return f.empty();
}

}  // namespace platform::authenticode
