#pragma once
// A minimal Windows program image for signing fixtures: headers and one
// code section, 1 KiB, PE32 (i386) or PE32+ (x86-64). It only has to be a
// well-formed image for the signing tool; nobody runs it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tinype {

enum class Kind { Pe32, Pe32Plus };

// A version information resource: the fixed file version and, when not
// empty, a string table with the product name (ASCII).
struct Version {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  std::string productName;
};

// The image's bytes; with `version`, a second section holds that version
// information resource.
std::string Make(Kind kind, const Version* version = nullptr);
// The bytes of a version information resource (VS_VERSIONINFO).
std::string VersionInfo(const Version& version);

// Offsets in images made by Make (and in signed copies of them).
constexpr size_t kOptionalHeader = 0x58;
constexpr size_t kCodeOffset = 0x200;
constexpr size_t kImageSize = 0x400;
size_t SecurityEntryOffset(Kind kind);

// The certificate table (offset, size) named by a signed image's security
// directory entry.
struct Table {
  uint32_t offset = 0;
  uint32_t size = 0;
};
Table CertificateTable(const std::string& image, Kind kind);
void SetCertificateTable(std::string& image, Kind kind, Table table);

// The PKCS#7 DER of a signed image.
std::string Pkcs7(const std::string& image, Kind kind);
// `image` with its certificate table replaced by one WIN_CERTIFICATE that
// holds `pkcs7`, padded to 8 bytes as the signing tool does.
std::string WithSignature(const std::string& image, Kind kind, const std::string& pkcs7);

// The length of the PKCS#7 DER that starts the certificate at `table`.
size_t Pkcs7Length(const std::string& image, Table table);

uint32_t GetU32(const std::string& bytes, size_t offset);
void PutU32(std::string& bytes, size_t offset, uint32_t value);

}  // namespace tinype
