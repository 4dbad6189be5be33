/*
 * Finds the version resource of a PE image and takes the fixed file version and product names from
 * it. ReadVersionResource calls VersionBytes, which goes from the headers through the section
 * table and the resource directory to the data and copies it to memory; ReadBlock then cuts that
 * copy into nested blocks. File offsets are summed in 64 bits, so large 32-bit fields cannot wrap
 * around a check. A failure up to the root block gives an empty result, a later one keeps what was
 * found.
 */
#include "PeVersion.h"

#include <algorithm>
#include <array>

#include "platform/Text.h"

namespace platform::authenticode {

namespace {

// Index of the resource entry in the optional header's data directories.
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kVersionType = 16;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
// Bounds the tables in one StringFileInfo, and also the root's children that are looked at.
constexpr int kMaxStringTables = 16;
constexpr int kMaxStrings = 256;

// Little-endian, whatever the host's byte order; `v` is left alone when the read fails.
bool U16(const ByteSource& f, uint64_t at, uint32_t& v) {
  std::array<uint8_t, 2> b{};
  if (!f.Read(at, b)) return false;
  v = b[0] | uint32_t{b[1]} << 8;
  return true;
}

bool U32(const ByteSource& f, uint64_t at, uint32_t& v) {
  std::array<uint8_t, 4> b{};
  if (!f.Read(at, b)) return false;
  v = b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

struct Section {
  uint32_t address = 0, virtualSize = 0, rawSize = 0, rawOffset = 0;
};

// The image's sections and the resource directory's address and size.
bool ReadHeaders(const ByteSource& f, std::vector<Section>& sections, uint32_t& rva, uint32_t& size) {
  uint32_t lfanew = 0, count = 0, optionalSize = 0, magic = 0;
  if (!U32(f, 0x3C, lfanew)) return false;
  // The PE signature takes 4 bytes and the file header 20. With `lfanew` 0x80 the section count is
  // at 0x86, the optional header's size at 0x94 and that header itself at 0x98.
  const uint64_t optional = uint64_t{lfanew} + 24;
  if (!U16(f, uint64_t{lfanew} + 6, count) || !U16(f, uint64_t{lfanew} + 20, optionalSize) ||
      !U16(f, optional, magic)) {
    return false;
  }
  // The directories start at 112 in a PE32+ image and at 96 in a PE32 one, with their count in the
  // 4 bytes before; 0 stands for another magic and is refused.
  const uint64_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
  uint32_t directoryCount = 0;
  if (directories == 0 || optionalSize < directories || !U32(f, optional + directories - 4, directoryCount) ||
      directoryCount <= kResourceDirectory || directories + (kResourceDirectory + 1) * 8 > optionalSize ||
      !U32(f, optional + directories + kResourceDirectory * 8, rva) ||
      !U32(f, optional + directories + kResourceDirectory * 8 + 4, size) || rva == 0) {
    return false;
  }
  // The section table starts where the optional header ends by its declared size, 40 bytes a
  // section.
  const uint64_t table = optional + optionalSize;
  for (uint32_t i = 0; i < count; ++i) {
    Section s;
    const uint64_t at = table + uint64_t{i} * 40;
    if (!U32(f, at + 8, s.virtualSize) || !U32(f, at + 12, s.address) || !U32(f, at + 16, s.rawSize) ||
        !U32(f, at + 20, s.rawOffset)) {
      return false;
    }
    sections.push_back(s);
  }
  return true;
}

// The file offset of `length` bytes at the address `rva`, all inside one section's raw data.
std::optional<uint64_t> OffsetOf(const std::vector<Section>& sections, uint32_t rva, uint64_t length) {
  for (const Section& s : sections) {
    // Only bytes that are both in the file and mapped count, hence the smaller size; with a
    // virtual size of 0 the raw size alone decides.
    const uint64_t span = std::min(s.rawSize, s.virtualSize == 0 ? s.rawSize : s.virtualSize);
    // The first test keeps the subtraction from wrapping. With address 0x3000 and raw offset
    // 0x1200, `rva` 0x3010 gives 0x1210.
    if (rva >= s.address && uint64_t{rva} - s.address + length <= span)
      return uint64_t{s.rawOffset} + (rva - s.address);
  }
  return std::nullopt;
}

// In the resource directory at `directory` (an offset from the resource
// section's start), the entry with the ID `id`, or the first entry when
// `id` is none: its offset field. High bit set: a subdirectory.
bool FindEntry(const ByteSource& f, uint64_t base, uint32_t limit, uint32_t directory,
               std::optional<uint32_t> id, uint32_t& target) {
  uint32_t named = 0, ids = 0;
  if (uint64_t{directory} + 16 > limit || !U16(f, base + directory + 12, named) ||
      !U16(f, base + directory + 14, ids)) {
    return false;
  }
  const uint32_t total = named + ids;
  // Checks the whole table at once: 8 bytes an entry after the 16-byte header.
  if (uint64_t{directory} + 16 + uint64_t{total} * 8 > limit) return false;
  for (uint32_t i = 0; i < total; ++i) {
    uint32_t name = 0, offset = 0;
    const uint64_t at = base + directory + 16 + uint64_t{i} * 8;
    if (!U32(f, at, name) || !U32(f, at + 4, offset)) return false;
    // A high bit in `name` marks an entry named by a string, which no ID matches.
    if (!id || ((name & 0x80000000u) == 0 && name == *id)) {
      target = offset;
      return true;
    }
  }
  return false;
}

// The version resource's bytes.
bool VersionBytes(const ByteSource& f, std::vector<uint8_t>& out) {
  std::vector<Section> sections;
  uint32_t rva = 0, size = 0;
  if (!ReadHeaders(f, sections, rva, size) || size < 16) return false;
  const std::optional<uint64_t> base = OffsetOf(sections, rva, size);
  if (!base || *base + size > f.Size()) return false;
  // Type, then name, then language: two subdirectories, then a data entry.
  uint32_t entry = 0;
  // Only the type is looked up by ID; after the first level `id` is none, which takes the first
  // entry.
  std::optional<uint32_t> id = kVersionType;
  for (int level = 0; level < 3; ++level) {
    // `entry` starts at 0, the root directory; its high bit is a flag and is masked off to get the
    // offset.
    if (!FindEntry(f, *base, size, entry & 0x7FFFFFFFu, id, entry)) return false;
    const bool directory = (entry & 0x80000000u) != 0;
    if (directory != (level < 2)) return false;
    id = std::nullopt;
  }
  uint32_t dataRva = 0, dataSize = 0;
  // The size is checked before `out` grows to it. The data's place is an image address, not an
  // offset in the directory, so it goes through OffsetOf again.
  if (uint64_t{entry} + 16 > size || !U32(f, *base + entry, dataRva) ||
      !U32(f, *base + entry + 4, dataSize) || dataSize > kMaxVersionResource) {
    return false;
  }
  const std::optional<uint64_t> data = OffsetOf(sections, dataRva, dataSize);
  if (!data || *data + dataSize > f.Size()) return false;
  out.resize(dataSize);
  return f.Read(*data, out);
}

// One block of the version resource: wLength, wValueLength, wType, a
// NUL-ended UTF-16 key, padding to 32 bits, the value, then its children.
struct Block {
  std::vector<uint16_t> key;
  std::span<const uint8_t> value;     // wValueLength bytes, or words for text
  std::span<const uint8_t> children;  // after the value, to the block's end
};

size_t Align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

uint32_t Word(std::span<const uint8_t> b, size_t at) {
  return b[at] | uint32_t{b[at + 1]} << 8;
}

// The block at the front of `in`, removed from it with its padding.
bool ReadBlock(std::span<const uint8_t>& in, Block& out) {
  if (in.size() < 6) return false;
  const size_t length = Word(in, 0), valueLength = Word(in, 2), type = Word(in, 4);
  // A length of at least 6 also makes each successful call consume input, so the callers' loops
  // move on.
  if (length < 6 || length > in.size() || type > 1) return false;
  const std::span<const uint8_t> block = in.first(length);
  size_t at = 6;
  out.key.clear();
  for (;;) {
    if (at + 2 > block.size()) return false;
    const uint32_t unit = Word(block, at);
    at += 2;
    if (unit == 0) break;
    out.key.push_back(static_cast<uint16_t>(unit));
  }
  // Padding counts from the block's start: the key "VS_VERSION_INFO" takes 32 bytes with its NUL,
  // ends at 38, and the value starts at 40.
  at = Align4(at);
  if (at > block.size()) return false;
  size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
  // Some tools count a text's length in bytes, not in characters: the text
  // ends at its NUL or at the block's end.
  if (type == 1) valueBytes = std::min(valueBytes, block.size() - at);
  if (valueBytes > block.size() - at) return false;
  out.value = block.subspan(at, valueBytes);
  at = std::min(Align4(at + valueBytes), block.size());
  out.children = block.subspan(at);
  in = in.subspan(std::min(Align4(length), in.size()));
  return true;
}

bool KeyIs(const Block& b, const char* ascii) {
  size_t i = 0;
  for (; ascii[i] != '\0'; ++i) {
    if (i >= b.key.size() || b.key[i] != static_cast<uint8_t>(ascii[i])) return false;
  }
  return i == b.key.size();
}

// A text value: UTF-16 up to its first NUL.
std::optional<std::string> TextOf(std::span<const uint8_t> value) {
  std::vector<uint16_t> units;
  for (size_t at = 0; at + 2 <= value.size(); at += 2) {
    const uint32_t unit = Word(value, at);
    if (unit == 0) break;
    units.push_back(static_cast<uint16_t>(unit));
  }
  return Utf8FromUtf16(units);
}

void ReadStringFileInfo(std::span<const uint8_t> tables, VersionResource& out) {
  Block table;
  for (int t = 0; t < kMaxStringTables && ReadBlock(tables, table); ++t) {
    std::span<const uint8_t> strings = table.children;
    Block s;
    for (int n = 0; n < kMaxStrings && ReadBlock(strings, s); ++n) {
      if (!KeyIs(s, "ProductName")) continue;
      if (std::optional<std::string> text = TextOf(s.value)) out.productNames.push_back(std::move(*text));
      // One name a table: the first ProductName ends the search even when its text could not be
      // converted.
      break;
    }
  }
}

}  // namespace

std::optional<std::string> Utf8FromUtf16(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the increment skips the
      // second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    AppendUtf8(out, c);
  }
  return out;
}

VersionResource ReadVersionResource(const ByteSource& file) {
  VersionResource result;
  std::vector<uint8_t> bytes;
  if (!VersionBytes(file, bytes)) return result;
  std::span<const uint8_t> in(bytes);
  Block root;
  if (!ReadBlock(in, root) || !KeyIs(root, "VS_VERSION_INFO")) return result;
  if (root.value.size() >= 52) {
    const auto u32 = [&](size_t at) { return Word(root.value, at) | Word(root.value, at + 2) << 16; };
    if (u32(0) == kFixedSignature) {
      // `ms` 0x000A0002 gives 10 and 2 as the first two parts; `ls` holds the last two.
      const uint32_t ms = u32(8), ls = u32(12);
      result.fileVersion = FileVersion{{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFF),
                                        static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFF)}};
    }
  }
  std::span<const uint8_t> children = root.children;
  Block child;
  for (int n = 0; n < kMaxStringTables && ReadBlock(children, child); ++n) {
    if (KeyIs(child, "StringFileInfo")) ReadStringFileInfo(child.children, result);
  }
  return result;
}

}  // namespace platform::authenticode
