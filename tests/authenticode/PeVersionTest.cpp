// The version information reader on images made here, whole and broken, and
// what the check reports of the lab's signed installers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "PeVersion.h"
#include "platform/Authenticode.h"
#include "tests/authenticode/SigningLab.h"
#include "tests/authenticode/TinyPe.h"

using platform::FileVersion;
using platform::authenticode::ReadVersionResource;
using platform::authenticode::VersionResource;
using tinype::Kind;

namespace {

// The source is built on a span that only borrows `bytes`, so the string has to outlive the read;
// here both last until the return.
VersionResource Read(const std::string& bytes) {
  const platform::authenticode::MemorySource source(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return ReadVersionResource(source);
}

const tinype::Version kV1234{1, 2, 3, 4, "ZELKORA"};
// Where the resource section's bytes start in an image made with a version.
constexpr size_t kRsrc = tinype::kImageSize;

// Overwrites the low `bytes` bytes of `value` at `at`, lowest first, as PE fields are stored:
// 0x9000 becomes 00 90 00 00. The image never grows, and the index is unchecked, so the whole
// field must lie inside it.
std::string With(std::string b, size_t at, uint32_t value, size_t bytes = 4) {
  for (size_t i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return b;
}

}  // namespace

TEST(PeVersion, ReadsTheFixedVersionAndTheProductName) {
  const tinype::Version noName{7, 0, 65535, 1, ""};
  const std::string v32 = tinype::Make(Kind::Pe32, &kV1234);
  // Three directory levels of 24 bytes each (a 16-byte header and one 8-byte entry) start at 0,
  // 0x18 and 0x30. The 16-byte data entry follows at 0x48, and the version block itself at 0x58.
  const size_t infoAt = kRsrc + 0x58;
  struct Case {
    std::string name, bytes;
    std::optional<FileVersion> version;
    std::vector<std::string> products;
  };
  // Each broken case changes one field or cuts the image, so the result can be traced to that. In
  // an entry's offset the top bit means "another directory": 0x18 without it claims data,
  // 0x80000048 with it claims a directory. In the version block the key starts after three 16-bit
  // fields, at 6, and the fixed information at 40, after 32 bytes of key and 2 of padding.
  const std::vector<Case> cases = {
      {"PE32", v32, FileVersion{{1, 2, 3, 4}}, {"ZELKORA"}},
      {"PE32+", tinype::Make(Kind::Pe32Plus, &kV1234), FileVersion{{1, 2, 3, 4}}, {"ZELKORA"}},
      {"no string table", tinype::Make(Kind::Pe32, &noName), FileVersion{{7, 0, 65535, 1}}, {}},
      {"no resource", tinype::Make(Kind::Pe32), std::nullopt, {}},
      // Bounds: each offset the reader follows, pointed elsewhere.
      {"resource directory outside every section",
       With(v32, tinype::kOptionalHeader + 96 + 16, 0x9000),
       std::nullopt,
       {}},
      {"resource directory larger than its section",
       With(v32, tinype::kOptionalHeader + 96 + 20, 0x10000),
       std::nullopt,
       {}},
      {"too many directory entries", With(v32, kRsrc + 14, 0xFFFF, 2), std::nullopt, {}},
      {"type directory leads to data", With(v32, kRsrc + 20, 0x18), std::nullopt, {}},
      {"language entry leads to a directory", With(v32, kRsrc + 0x30 + 20, 0x80000048u), std::nullopt, {}},
      {"data outside the section", With(v32, kRsrc + 0x48, 0x7000), std::nullopt, {}},
      {"data larger than the limit", With(v32, kRsrc + 0x4C, 0x100000), std::nullopt, {}},
      {"block longer than the data", With(v32, infoAt, 0xFFFF, 2), std::nullopt, {}},
      {"wrong key", With(v32, infoAt + 6, 'W', 2), std::nullopt, {}},
      {"fixed information without its signature", With(v32, infoAt + 40, 0), std::nullopt, {"ZELKORA"}},
      {"cut short inside the resource", v32.substr(0, kRsrc + 0x60), std::nullopt, {}},
      {"another resource type only", With(v32, kRsrc + 16, 3), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VersionResource r = Read(c.bytes);
    EXPECT_EQ(r.fileVersion, c.version);
    EXPECT_EQ(r.productNames, c.products);
  }
}

TEST(PeVersion, Utf16ToUtf8) {
  using platform::authenticode::Utf8FromUtf16;
  // One character for each UTF-8 length from one to four bytes. The last is a surrogate pair:
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(Utf8FromUtf16({'A', 0xC4, 0x20AC, 0xD83D, 0xDE00}),
            std::optional<std::string>("A\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80"));
  // Half a pair gives no string at all, not a replacement character: first a high half with
  // nothing after it, then a low half with nothing before it.
  EXPECT_EQ(Utf8FromUtf16({0xD83D}), std::nullopt);
  EXPECT_EQ(Utf8FromUtf16({0xDE00, 'A'}), std::nullopt);
}

TEST(PeVersion, TheCheckNamesWhatATrustedInstallerSaysItIs) {
  const lab::SigningLab& lab = lab::SharedLab();
  const platform::AuthenticodePolicy policy{"Demo Software Ltd", lab.RootsPem()};
  struct Case {
    std::string file;
    std::optional<FileVersion> version;
    std::vector<std::string> products;
    std::string programName;
  };
  const std::vector<Case> cases = {
      {"zelkora-2.0", FileVersion{{2, 0, 0, 0}}, {"ZELKORA"}, "ZELKORA Setup"},
      {"marvesta-product-name", FileVersion{{2, 0, 0, 0}}, {"MARVESTA"}, "Demo Setup"},
      {"zelkora-unversioned", std::nullopt, {}, "ZELKORA Setup"},
      {"good32", std::nullopt, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const platform::AuthenticodeVerdict v =
        platform::VerifyAuthenticodeFile(lab.Write(c.file + ".exe", lab.File(c.file)), policy);
    // A refused file ends the whole test here, since the fields compared below are only filled for
    // an accepted one.
    ASSERT_TRUE(v.Ok()) << v.message;
    EXPECT_EQ(v.version, c.version);
    EXPECT_EQ(v.productNames, c.products);
    EXPECT_EQ(v.programName, c.programName);
  }
  // Nothing is reported of a file the check refused.
  const platform::AuthenticodeVerdict refused = platform::VerifyAuthenticodeFile(
      lab.Write("zelkora-other.exe", lab.File("zelkora-2.0")), {"Other Vendor Inc", lab.RootsPem()});
  // The bytes are those of the first accepted case, so only the other publisher can have caused
  // the refusal.
  EXPECT_FALSE(refused.Ok());
  EXPECT_FALSE(refused.version.has_value());
  EXPECT_TRUE(refused.programName.empty());
}
