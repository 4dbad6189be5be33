/*
 * Finds the certificate table of a PE image and takes apart the DER of the signed digest, on
 * untrusted lengths and offsets throughout. ParsePeLayout walks from the DOS header to the
 * security directory entry and then to the table, checking each range before it relies on it. The
 * DER half works on spans that shrink from the front as elements are taken, so an empty span means
 * that all input was used. Results are views into the caller's bytes, which must outlive them.
 */
#include "AuthenticodeFormat.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::authenticode {

// The bytes are the DER content of the OID: 0x2B is 1 * 40 + 3 for "1.3", and 0x82 0x37 is 2 * 128
// + 55 = 311.
const std::vector<uint8_t> kOidSpcIndirectData = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
const std::vector<uint8_t> kOidSpcPeImageData = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // The sizes are compared first because this form of std::equal reads as many bytes from b as a
  // holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool MemorySource::Read(uint64_t offset, std::span<uint8_t> out) const {
  // Comparing the offset first keeps the subtraction from wrapping, and no sum is formed that
  // could overflow.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

namespace {

bool ReadU16(const ByteSource& f, uint64_t offset, uint32_t& value) {
  std::array<uint8_t, 2> b{};
  if (!f.Read(offset, b)) return false;
  // PE fields are little-endian; building the value from bytes works on a host of either byte
  // order.
  value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8;
  return true;
}

bool ReadU32(const ByteSource& f, uint64_t offset, uint32_t& value) {
  std::array<uint8_t, 4> b{};
  if (!f.Read(offset, b)) return false;
  value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
          static_cast<uint32_t>(b[3]) << 24;
  return true;
}

// The layout of a failed result stays all zero, so offsets found before the failure do not reach
// the caller.
LayoutResult Fail(LayoutStatus status, std::string detail) {
  LayoutResult r;
  r.status = status;
  r.detail = std::move(detail);
  return r;
}

constexpr uint64_t kDosHeader = 0x40;
constexpr uint64_t kLfanewOffset = 0x3C;
constexpr uint64_t kCoffHeader = 20;
constexpr uint64_t kSectionHeader = 40;
constexpr uint32_t kMagicPe32 = 0x10B;
constexpr uint32_t kMagicPe32Plus = 0x20B;
// The same in PE32 and PE32+: the 8-byte image base of PE32+ takes the place of two 4-byte fields
// before it.
constexpr uint64_t kChecksumInOptional = 64;
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint32_t kRevision2 = 0x0200;
constexpr uint32_t kPkcsSignedData = 0x0002;

}  // namespace

LayoutResult ParsePeLayout(const ByteSource& f) {
  const uint64_t size = f.Size();
  std::array<uint8_t, 4> sig{};
  // A size of at least 0x40 also covers the four bytes at 0x3C that are read next.
  if (size < kDosHeader || !f.Read(0, std::span(sig).first(2)) || sig[0] != 'M' || sig[1] != 'Z') {
    return Fail(LayoutStatus::NotPe, "no DOS header");
  }
  uint32_t lfanew = 0;
  if (!ReadU32(f, kLfanewOffset, lfanew)) return Fail(LayoutStatus::NotPe, "no DOS header");
  const uint64_t pe = lfanew;
  // Held in 64 bits, so a large 32-bit lfanew cannot wrap the sums below.
  const uint64_t optional = pe + 4 + kCoffHeader;
  if (optional + 2 > size || !f.Read(pe, sig) || sig != std::array<uint8_t, 4>{'P', 'E', 0, 0}) {
    return Fail(LayoutStatus::NotPe, "no PE header");
  }
  uint32_t sections = 0, optionalSize = 0, magic = 0;
  if (!ReadU16(f, pe + 4 + 2, sections) || !ReadU16(f, pe + 4 + 16, optionalSize) ||
      !ReadU16(f, optional, magic)) {
    return Fail(LayoutStatus::NotPe, "no PE header");
  }
  LayoutResult r;
  uint64_t directories = 0;
  if (magic == kMagicPe32) {
    directories = 96;
  } else if (magic == kMagicPe32Plus) {
    directories = 112;
    r.layout.plus = true;
  } else {
    return Fail(LayoutStatus::NotPe, "unknown optional header");
  }
  // The section headers follow the optional header at the size the file states, not at the size
  // its magic suggests.
  const uint64_t headersEnd = optional + optionalSize + sections * kSectionHeader;
  if (optionalSize < directories || headersEnd > size) {
    return Fail(LayoutStatus::NotPe, "the headers do not fit in the file");
  }
  uint32_t directoryCount = 0;
  // The directory count is the last field before the directories: at 92 in PE32, at 108 in PE32+.
  if (!ReadU32(f, optional + directories - 4, directoryCount)) {
    return Fail(LayoutStatus::NotPe, "the headers do not fit in the file");
  }
  // Entry 4 exists when the count is at least 5; a shorter list is a valid image without a
  // signature.
  if (directoryCount <= kSecurityDirectory) return Fail(LayoutStatus::Unsigned, "no security directory");
  const uint64_t securityEntry = optional + directories + kSecurityDirectory * 8;
  // For PE32 the entry is at 96 + 4 * 8 = 128, so the optional header must have at least 136
  // bytes.
  if (securityEntry + 8 > optional + optionalSize) {
    return Fail(LayoutStatus::NotPe, "the data directories do not fit in the optional header");
  }
  r.layout.checksumOffset = optional + kChecksumInOptional;
  r.layout.securityEntryOffset = securityEntry;

  uint32_t tableOffset = 0, tableSize = 0;
  if (!ReadU32(f, securityEntry, tableOffset) || !ReadU32(f, securityEntry + 4, tableSize)) {
    return Fail(LayoutStatus::NotPe, "the headers do not fit in the file");
  }
  if (tableOffset == 0 && tableSize == 0) return Fail(LayoutStatus::Unsigned, "no certificate table");
  // This entry holds a file offset, not a memory address as the other directories do. Starting at
  // or after headersEnd also keeps the ranges of ForEachHashedPart in ascending order.
  if (tableOffset == 0 || tableSize < kWinCertHeader || tableOffset < headersEnd || tableOffset % 8 != 0) {
    return Fail(LayoutStatus::Damaged, "the security directory does not point at a certificate table");
  }
  // Widened before adding, since two 32-bit values can sum past 32 bits.
  if (uint64_t{tableOffset} + tableSize > size) {
    return Fail(LayoutStatus::Damaged, "the certificate table runs past the end of the file");
  }
  // The image hash stops at the table, so bytes behind it would be covered by nothing.
  if (uint64_t{tableOffset} + tableSize < size) {
    return Fail(LayoutStatus::Damaged, "there is data after the certificate table");
  }
  // Bounds the buffer that ReadSignatureEntry allocates from this size.
  if (tableSize > kMaxCertTable) return Fail(LayoutStatus::Damaged, "the certificate table is too large");
  uint32_t length = 0, revision = 0, type = 0;
  if (!ReadU32(f, tableOffset, length) || !ReadU16(f, tableOffset + 4, revision) ||
      !ReadU16(f, tableOffset + 6, type)) {
    return Fail(LayoutStatus::Damaged, "the certificate table runs past the end of the file");
  }
  if (revision != kRevision2 || type != kPkcsSignedData) {
    return Fail(LayoutStatus::Damaged, "the certificate is not an Authenticode signature");
  }
  // Eight or more bytes left over have room for another header; a smaller gap, or a length beyond
  // the table, gets the mismatch message below.
  if (length < tableSize && tableSize - length >= kWinCertHeader) {
    return Fail(LayoutStatus::Damaged, "the certificate table holds more than one certificate");
  }
  if (length != tableSize) {
    return Fail(LayoutStatus::Damaged, "the certificate's length does not match the certificate table");
  }
  r.layout.certTableOffset = tableOffset;
  r.layout.certTableSize = tableSize;
  r.status = LayoutStatus::Ok;
  return r;
}

bool PaddingIsAlignment(std::span<const uint8_t> entry, size_t pkcs7Length) {
  if (pkcs7Length > entry.size()) return false;
  const size_t used = static_cast<size_t>(kWinCertHeader) + pkcs7Length;
  // With 1001 bytes of PKCS#7 data, used is 1009 and 7 zeros are expected. The outer % 8 turns 8
  // into 0 when the data already ends on a boundary.
  const size_t expected = (8 - used % 8) % 8;
  const auto padding = entry.subspan(pkcs7Length);
  return padding.size() == expected &&
         std::all_of(padding.begin(), padding.end(), [](uint8_t b) { return b == 0; });
}

bool ReadDer(std::span<const uint8_t>& in, Der& out) {
  if (in.size() < 2) return false;
  const uint8_t tagByte = in[0];
  if ((tagByte & 0x1F) == 0x1F) return false;  // multi-byte tags do not occur here
  size_t header = 2;
  uint64_t length = in[1];
  // With the top bit set, the low seven bits count the length bytes that follow: 0x82 0x01 0x00
  // gives 256 and a header of 4 bytes.
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in.size() < 2 + count) return false;  // no indefinite lengths
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | in[2 + i];
    header += count;
  }
  // The header is known to fit by now, so the subtraction cannot wrap.
  if (length > in.size() - header) return false;
  out.tag = tagByte;
  out.whole = in.first(header + static_cast<size_t>(length));
  out.content = out.whole.subspan(header);
  in = in.subspan(out.whole.size());
  return true;
}

bool ExpectDer(std::span<const uint8_t>& in, uint8_t wanted, Der& out) {
  std::span<const uint8_t> copy = in;
  // Works on a copy so that a wrong tag consumes nothing; out may have been overwritten even when
  // the result is false.
  if (!ReadDer(copy, out) || out.tag != wanted) return false;
  in = copy;
  return true;
}

bool ParseIndirectData(std::span<const uint8_t> der, IndirectData& out) {
  Der outer, data, type, digestInfo, algorithm, oid, digest;
  // Bytes after the outer sequence are refused, as are extra fields beside the two inner ones.
  if (!ExpectDer(der, tag::kSequence, outer) || !der.empty()) return false;
  std::span<const uint8_t> fields = outer.content;
  if (!ExpectDer(fields, tag::kSequence, data) || !ExpectDer(fields, tag::kSequence, digestInfo) ||
      !fields.empty()) {
    return false;
  }
  std::span<const uint8_t> dataFields = data.content;
  if (!ExpectDer(dataFields, tag::kOid, type)) return false;
  std::span<const uint8_t> infoFields = digestInfo.content;
  if (!ExpectDer(infoFields, tag::kSequence, algorithm) ||
      !ExpectDer(infoFields, tag::kOctetString, digest) || !infoFields.empty()) {
    return false;
  }
  std::span<const uint8_t> algorithmFields = algorithm.content;
  // Algorithm parameters after the OID are not looked at, nor is the value that follows the data's
  // type OID above.
  if (!ExpectDer(algorithmFields, tag::kOid, oid)) return false;
  // Filled in after the last check, so a failure leaves out as it was.
  out.dataType = type.content;
  out.digestAlgorithm = oid.whole;
  out.digest = digest.content;
  out.signedPart = outer.content;
  return true;
}

}  // namespace platform::authenticode
