#pragma once
// The version information resource of a PE image: its fixed file version and
// its product name, read with every offset checked against the file. It reads
// from the same bytes as the signature check (a ByteSource over the held
// file), so what it returns is what the signature covers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AuthenticodeFormat.h"
#include "platform/Authenticode.h"

namespace platform::authenticode {

struct VersionResource {
  // The fixed file version (VS_FIXEDFILEINFO); none without a readable one.
  std::optional<FileVersion> fileVersion;
  // The ProductName of each string table that has one, in UTF-8.
  std::vector<std::string> productNames;
};

// The largest version resource read.
constexpr uint32_t kMaxVersionResource = 64u << 10;

// The first version resource of the image (type 16, its first name and
// language). A file without one, or with one that cannot be read, gives an
// empty result: it names no version and no product.
VersionResource ReadVersionResource(const ByteSource& file);

// UTF-16 code units as UTF-8; none for an unpaired surrogate.
std::optional<std::string> Utf8FromUtf16(const std::vector<uint16_t>& units);

}  // namespace platform::authenticode
