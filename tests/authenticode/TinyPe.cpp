#include "tests/authenticode/TinyPe.h"

#include <stdexcept>

namespace tinype {

namespace {

void Put(std::string& b, size_t offset, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) b[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One block of a version resource: length, value length, type, the key in
// UTF-16 with its NUL, padding to 32 bits, the value, the children.
std::string Block(const std::string& key, const std::string& value, bool text, const std::string& children) {
  std::string b(6, '\0');
  for (char c : key) b += std::string{c, '\0'};
  b += std::string(2, '\0');
  b.resize((b.size() + 3) / 4 * 4, '\0');
  b += value;
  b.resize((b.size() + 3) / 4 * 4, '\0');
  b += children;
  Put(b, 0, b.size(), 2);
  Put(b, 2, text ? value.size() / 2 : value.size(), 2);
  Put(b, 4, text ? 1 : 0, 2);
  return b;
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out + std::string(2, '\0');
}

}  // namespace

std::string VersionInfo(const Version& v) {
  std::string fixed(52, '\0');
  Put(fixed, 0, 0xFEEF04BD, 4);
  Put(fixed, 4, 0x10000, 4);
  Put(fixed, 8, uint32_t{v.major} << 16 | v.minor, 4);
  Put(fixed, 12, uint32_t{v.build} << 16 | v.revision, 4);
  Put(fixed, 16, uint32_t{v.major} << 16 | v.minor, 4);
  Put(fixed, 20, uint32_t{v.build} << 16 | v.revision, 4);
  Put(fixed, 24, 0x3F, 4);
  Put(fixed, 32, 0x40004, 4);  // Windows NT
  Put(fixed, 36, 1, 4);        // an application
  std::string children;
  if (!v.productName.empty()) {
    const std::string name = Block("ProductName", Utf16(v.productName), true, "");
    children = Block("StringFileInfo", "", true, Block("040904B0", "", true, name));
  }
  return Block("VS_VERSION_INFO", fixed, false, children);
}

uint32_t GetU32(const std::string& b, size_t offset) {
  if (offset + 4 > b.size()) throw std::out_of_range("GetU32 past the end");
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[offset + i])) << (8 * i);
  return v;
}

void PutU32(std::string& b, size_t offset, uint32_t value) {
  Put(b, offset, value, 4);
}

size_t SecurityEntryOffset(Kind kind) {
  return kOptionalHeader + (kind == Kind::Pe32Plus ? 112 : 96) + 4 * 8;
}

std::string Make(Kind kind, const Version* version) {
  const bool plus = kind == Kind::Pe32Plus;
  std::string b(kImageSize, '\0');
  // DOS header: the signature and where the PE header starts.
  b[0] = 'M';
  b[1] = 'Z';
  Put(b, 0x3C, 0x40, 4);
  // PE signature and COFF header.
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  const size_t optionalSize = plus ? 240 : 224;
  Put(b, 0x44, plus ? 0x8664 : 0x14C, 2);  // machine
  Put(b, 0x46, 1, 2);                      // one section
  Put(b, 0x54, optionalSize, 2);
  Put(b, 0x56, plus ? 0x0022 : 0x0102, 2);  // executable image (large-address aware / 32-bit)
  // Optional header.
  const size_t o = kOptionalHeader;
  Put(b, o, plus ? 0x20B : 0x10B, 2);
  Put(b, o + 4, 0x200, 4);    // size of code
  Put(b, o + 16, 0x1000, 4);  // entry point
  Put(b, o + 20, 0x1000, 4);  // base of code
  if (plus) {
    Put(b, o + 24, 0x140000000ull, 8);
  } else {
    Put(b, o + 28, 0x400000, 4);
  }
  Put(b, o + 32, 0x1000, 4);  // section alignment
  Put(b, o + 36, 0x200, 4);   // file alignment
  Put(b, o + 48, 6, 2);       // subsystem version 6.0
  Put(b, o + 56, 0x2000, 4);  // size of image
  Put(b, o + 60, 0x200, 4);   // size of headers
  Put(b, o + 68, 2, 2);       // Windows GUI subsystem
  const size_t sizes = plus ? 8 : 4;
  size_t at = o + 72;
  for (uint64_t v : {0x100000ull, 0x1000ull, 0x100000ull, 0x1000ull}) {  // stack and heap
    Put(b, at, v, sizes);
    at += sizes;
  }
  Put(b, at + 4, 16, 4);  // sixteen data directories, all empty
  // Section table: .text, raw data at 0x200.
  const size_t s = o + optionalSize;
  b.replace(s, 5, ".text");
  Put(b, s + 8, 0x200, 4);         // virtual size
  Put(b, s + 12, 0x1000, 4);       // virtual address
  Put(b, s + 16, 0x200, 4);        // raw size
  Put(b, s + 20, kCodeOffset, 4);  // raw data
  Put(b, s + 36, 0x60000020, 4);   // code, execute, read
  // Code: "xor eax, eax; ret", then filler that a changed byte can land in.
  b.replace(kCodeOffset, 3, "\x31\xC0\xC3");
  for (size_t i = kCodeOffset + 3; i < kImageSize; ++i) b[i] = static_cast<char>(0xCC);
  if (version == nullptr) return b;

  // A resource section at 0x2000 (raw data at kImageSize): the type, name and
  // language directories of one version resource, its data entry, its data.
  constexpr uint32_t kRsrc = 0x2000;
  const std::string info = VersionInfo(*version);
  std::string r(0x58, '\0');
  const auto directory = [&](size_t where, uint32_t id, uint32_t target) {
    Put(r, where + 14, 1, 2);  // one entry, by ID
    Put(r, where + 16, id, 4);
    Put(r, where + 20, target, 4);
  };
  directory(0x00, 16, 0x80000000u | 0x18);  // RT_VERSION
  directory(0x18, 1, 0x80000000u | 0x30);
  directory(0x30, 0x409, 0x48);
  Put(r, 0x48, kRsrc + 0x58, 4);
  Put(r, 0x4C, info.size(), 4);
  r += info;
  const size_t rawSize = (r.size() + 0x1FF) / 0x200 * 0x200;
  r.resize(rawSize, '\0');
  b += r;
  Put(b, 0x46, 2, 2);                                                // two sections
  Put(b, o + 56, kRsrc + 0x1000 * ((rawSize + 0xFFF) / 0x1000), 4);  // size of image
  Put(b, o + (plus ? 112 : 96) + 2 * 8, kRsrc, 4);                   // the resource directory
  Put(b, o + (plus ? 112 : 96) + 2 * 8 + 4, r.size(), 4);
  const size_t t = s + 40;
  b.replace(t, 5, ".rsrc");
  Put(b, t + 8, r.size(), 4);
  Put(b, t + 12, kRsrc, 4);
  Put(b, t + 16, rawSize, 4);
  Put(b, t + 20, kImageSize, 4);
  Put(b, t + 36, 0x40000040, 4);  // initialised data, read
  return b;
}

Table CertificateTable(const std::string& image, Kind kind) {
  const size_t entry = SecurityEntryOffset(kind);
  return {GetU32(image, entry), GetU32(image, entry + 4)};
}

void SetCertificateTable(std::string& image, Kind kind, Table table) {
  const size_t entry = SecurityEntryOffset(kind);
  PutU32(image, entry, table.offset);
  PutU32(image, entry + 4, table.size);
}

std::string Pkcs7(const std::string& image, Kind kind) {
  const Table t = CertificateTable(image, kind);
  return image.substr(t.offset + 8, Pkcs7Length(image, t));
}

std::string WithSignature(const std::string& image, Kind kind, const std::string& pkcs7) {
  const Table old = CertificateTable(image, kind);
  std::string entry(8, '\0');
  entry += pkcs7;
  entry.resize((entry.size() + 7) / 8 * 8, '\0');
  PutU32(entry, 0, static_cast<uint32_t>(entry.size()));
  Put(entry, 4, 0x0200, 2);  // revision 2
  Put(entry, 6, 0x0002, 2);  // PKCS signed data
  std::string out = image.substr(0, old.offset) + entry;
  SetCertificateTable(out, kind, {old.offset, static_cast<uint32_t>(entry.size())});
  return out;
}

size_t Pkcs7Length(const std::string& image, Table table) {
  const size_t der = table.offset + 8;
  if (der + 4 > image.size() || static_cast<uint8_t>(image[der]) != 0x30) {
    throw std::runtime_error("no PKCS#7 sequence in the certificate table");
  }
  const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(image[der + i])); };
  const size_t first = byte(1);
  if (first < 0x80) return 2 + first;
  const size_t count = first & 0x7F;
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) length = length << 8 | byte(2 + i);
  return 2 + count + length;
}

}  // namespace tinype
