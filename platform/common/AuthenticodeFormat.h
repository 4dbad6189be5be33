#pragma once
// The file-format half of the Authenticode check: where the signature sits in
// a PE image, and a small DER reader for the signed image digest. No OpenSSL
// here; every offset taken from the file is checked against its size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::authenticode {

// Random access to the bytes of the file under check.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // On success fills `out` with `out.size()` bytes from `offset`. On failure
  // (the range passes the end, a read error) returns false.
  virtual bool Read(uint64_t offset, std::span<uint8_t> out) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  std::span<const uint8_t> bytes_;
};

// Where the parts that the image hash leaves out sit, and the certificate.
struct PeLayout {
  bool plus = false;                 // PE32+ (else PE32)
  uint64_t checksumOffset = 0;       // 4 bytes
  uint64_t securityEntryOffset = 0;  // 8 bytes: the security data directory
  uint64_t certTableOffset = 0;      // the certificate table ends the file
  uint64_t certTableSize = 0;
};

enum class LayoutStatus { Ok, NotPe, Unsigned, Damaged };

struct LayoutResult {
  LayoutStatus status = LayoutStatus::NotPe;
  std::string detail;  // what is wrong, in plain words
  PeLayout layout;
};

// Finds the PE headers and the certificate table. Ok: the table is where the
// security directory says, ends the file and holds one WIN_CERTIFICATE
// (revision 0x0200, PKCS signed data) filling the whole table.
LayoutResult ParsePeLayout(const ByteSource& file);

// Largest certificate table we read into memory.
constexpr uint64_t kMaxCertTable = 8u << 20;
// Size of the WIN_CERTIFICATE header (dwLength, wRevision, wCertificateType).
constexpr uint64_t kWinCertHeader = 8;

// The padding the signing tools put after the PKCS#7 data so that the entry
// ends on an 8-byte boundary: zeros, exactly as many as that needs.
bool PaddingIsAlignment(std::span<const uint8_t> entry, size_t pkcs7Length);

// One DER element: its tag byte, its content and the whole encoding.
struct Der {
  uint8_t tag = 0;
  std::span<const uint8_t> content;
  std::span<const uint8_t> whole;
};

namespace tag {
constexpr uint8_t kBoolean = 0x01;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kUtcTime = 0x17;
constexpr uint8_t kGeneralizedTime = 0x18;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kContext0 = 0xA0;  // constructed [0], [1], [3]
constexpr uint8_t kContext1 = 0xA1;
constexpr uint8_t kContext3 = 0xA3;
}  // namespace tag

// Reads the element at the front of `in` (one-byte tags, definite lengths)
// and removes it from `in`. On failure returns false and leaves `in` alone.
bool ReadDer(std::span<const uint8_t>& in, Der& out);
// The element at the front of `in` when its tag is `wanted`, removed from
// `in`; else false, `in` left alone (so an optional element can be tried).
bool ExpectDer(std::span<const uint8_t>& in, uint8_t wanted, Der& out);

// The SpcIndirectDataContent of a signature, split up.
struct IndirectData {
  std::span<const uint8_t> dataType;         // OID content of the data's type
  std::span<const uint8_t> digestAlgorithm;  // whole DER of the algorithm's OID
  std::span<const uint8_t> digest;           // the signed image digest
  std::span<const uint8_t> signedPart;       // content without outer tag and length
};

// Splits the DER of an SpcIndirectDataContent. On failure returns false.
bool ParseIndirectData(std::span<const uint8_t> der, IndirectData& out);

// OID contents (without tag and length) that the check looks for.
extern const std::vector<uint8_t> kOidSpcIndirectData;  // 1.3.6.1.4.1.311.2.1.4
extern const std::vector<uint8_t> kOidSpcPeImageData;   // 1.3.6.1.4.1.311.2.1.15

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace platform::authenticode
