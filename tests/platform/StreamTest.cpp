/*
 * Checks the in-memory stream: how writes, seeks, reservations and size changes act on its size,
 * position and bytes, and how SaveToFile puts those bytes on disk. The save tests work in
 * temporary folders and look at what is left there afterwards, and the failure cases also check
 * the exception type and the last-error code. Disk trouble is simulated by a FileFaults object
 * made for the folder, with its fields set before the save.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/ErrorCodes.h"
#include "platform/LastError.h"
#include "platform/Stream.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestSupport.h"

using platform::SeekOrigin;
using platform::TMemoryStream;

TEST(MemoryStream, WritesGrowAndSeeksFillGapsWithZeros) {
  TMemoryStream s;
  std::string big(100000, 'a');
  EXPECT_EQ(s.Write(big.data(), 100000), 100000);
  EXPECT_EQ(s.Size(), 100000);
  // The seek goes 10 bytes past the end of 100000, so the 'z' lands at offset 100010 and the size
  // becomes 100011. Offset 100005 lies inside the gap.
  EXPECT_EQ(s.Seek(100010, SeekOrigin::Beginning), 100010);
  EXPECT_EQ(s.Write("z", 1), 1);
  EXPECT_EQ(s.Size(), 100011);
  EXPECT_EQ(s.Memory()[100005], 0);
  s.SetPosition(99999);
  char buf[16] = {};
  // 100011 - 99999 leaves 12 bytes: one 'a', ten zeros of the gap, and the 'z' at index 11. The
  // read comes back short, and the next one, at the end, gives 0.
  EXPECT_EQ(s.Read(buf, sizeof buf), 12);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[11], 'z');
  EXPECT_EQ(s.Read(buf, sizeof buf), 0);
  EXPECT_EQ(s.Seek(-1, SeekOrigin::Beginning), -1);
}

TEST(MemoryStream, ReserveKeepsSizeAndSetSizeZeroFills) {
  TMemoryStream s;
  s.Reserve(1 << 20);
  EXPECT_EQ(s.Size(), 0);
  s.Write("abc", 3);
  s.SetSize(6);
  EXPECT_EQ(std::memcmp(s.Memory(), "abc\0\0\0", 6), 0);
  s.SetSize(2);
  // The write had moved the position beyond offset 2, so shrinking has to pull it back to the new
  // end.
  EXPECT_EQ(s.Position(), 2);
  EXPECT_THROW(s.Reserve(int64_t{1} << 62), platform::EStreamError);
  EXPECT_EQ(s.Size(), 2);  // still usable after a refused reservation
}

TEST(MemoryStream, SaveToFileWritesAllOrThrowsWithTheSystemError) {
  testsupport::TempDir dir;
  TMemoryStream s;
  s.Write("installer", 9);
  const std::string path = dir.str() + "/OUT.EXE";
  // The old content is longer than the 9 bytes saved, so a save that merely overwrote the start
  // would leave a visible tail.
  dir.Write("OUT.EXE", "an older and longer file");
  s.SaveToFile(path);
  EXPECT_EQ(testsupport::ReadFile(path), "installer");

  // Cleared first, so that the code read below can only come from this save.
  platform::SetLastError(0);
  EXPECT_THROW(s.SaveToFile(dir.str() + "/missing-folder/OUT.EXE"), platform::EFCreateError);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

namespace {
// The names in a folder, sorted.
std::vector<std::string> Names(const testsupport::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  // A directory iterator promises no order; sorting makes the list comparable with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

TEST(MemoryStream, SaveToFileFailuresLeaveTheOldFileAndNoPartOfTheNew) {
  struct Case {
    const char* what;
    // The rename case passes -1 so that space does not run out and the save gets as far as the
    // rename.
    int64_t spaceLeft;
    int renameError;
    uint32_t error;
  };
  using platform::kErrorDiskFull, platform::kErrorNotSameDevice;
  constexpr int kRenameRefused = static_cast<int>(kErrorNotSameDevice);
  for (const Case& c :
       {Case{"full disk", 0, 0, kErrorDiskFull}, Case{"disk fills on the way", 300000, 0, kErrorDiskFull},
        Case{"rename refused", -1, kRenameRefused, kErrorNotSameDevice}}) {
    testsupport::TempDir dir;
    const std::string path = dir.Write("OUT.EXE", "old");
    TMemoryStream large;
    // 1 MiB is 1048576 bytes, so with 300000 bytes of space part of the data is written before the
    // disk fills.
    large.SetSize(1 << 20);
    // Made after the old file is written, so the faults cannot hit that setup, and ended with each
    // round.
    testsupport::FileFaults faults(dir.str());
    faults.spaceLeft = c.spaceLeft;
    faults.renameError = c.renameError;
    platform::SetLastError(0);
    EXPECT_THROW(large.SaveToFile(path), platform::EWriteError) << c.what;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
    EXPECT_EQ(testsupport::ReadFile(path), "old") << c.what;
    // A temporary file left behind by the failed save would show up here as a second name.
    EXPECT_EQ(Names(dir), std::vector<std::string>{"OUT.EXE"}) << c.what;
  }
}

TEST(MemoryStream, SaveToFileCarriesOnAfterShortWrites) {
  testsupport::TempDir dir;
  std::string body(100000, '\0');
  // The pattern repeats every 256 bytes. Writes of at most 4093 bytes (16 * 256 - 3) do not line
  // up with it, so a piece lost or written twice changes the content.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  TMemoryStream s;
  s.Write(body.data(), static_cast<int64_t>(body.size()));
  testsupport::FileFaults faults(dir.str());
  faults.mostPerWrite = 4093;
  s.SaveToFile(dir.str() + "/OUT.EXE");
  EXPECT_EQ(testsupport::ReadFile(dir.path() / "OUT.EXE"), body);
}

#if !defined(_WIN32)  // symbolic links: Linux only
TEST(MemoryStream, SaveToFileReplacesALink) {
  testsupport::TempDir dir, elsewhere("upd-elsewhere");
  const std::string kept = elsewhere.Write("kept", "not ours");
  TMemoryStream s;
  s.Write("installer", 9);
  // One link dangles and one points to a real file. Following them would create "nowhere" or
  // overwrite "kept"; both are checked after the loop.
  for (const std::string& target : {elsewhere.str() + "/nowhere", kept}) {
    const std::string path = dir.str() + "/OUT.EXE";
    std::filesystem::create_symlink(target, path);
    s.SaveToFile(path);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(testsupport::ReadFile(path), "installer");
    // The next round makes its link under the same name, which fails while anything is there.
    std::filesystem::remove(path);
  }
  EXPECT_EQ(testsupport::ReadFile(kept), "not ours");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "nowhere"));
}
#endif

TEST(MemoryStream, SaveToFileRefusesAReadOnlyFile) {
  testsupport::TempDir dir;
  TMemoryStream s;
  s.Write("installer", 9);
  // Refused whoever runs the program, root included.
  const std::string readOnly = dir.Write("RO.EXE", "old");
  // Replaces the whole mode, so the owner has no write permission left.
  std::filesystem::permissions(readOnly,
                               std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_THROW(s.SaveToFile(readOnly), platform::EFCreateError);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  EXPECT_EQ(testsupport::ReadFile(readOnly), "old");
}

TEST(MemoryStream, LargeStreamKeepsEveryByteWhileItGrowsAndTakesPagesAhead) {
  // From a few MiB on the stream takes its pages ahead of the writes and
  // moves by remapping when it grows; neither may lose or shift a byte.
  TMemoryStream s;
  std::string block(4096, '\0');
  const int64_t total = int64_t{24} << 20;
  for (int64_t at = 0; at < total; at += 4096) {
    // Each block's pattern starts one value further than the last, so data shifted by a single
    // block is noticed, too.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((at / 4096 + i) & 0xFF);
    ASSERT_EQ(s.Write(block.data(), 4096), 4096);
  }
  s.Seek(total + 10000, SeekOrigin::Beginning);  // a gap past the end, then more
  ASSERT_EQ(s.Write("end", 3), 3);
  ASSERT_EQ(s.Size(), total + 10003);
  // Steps of 509 sample nine bytes in each 4096-byte block, from offset 0 to 4072, instead of
  // comparing all 24 MiB.
  for (int64_t at = 0; at < total; at += 4096)
    for (int64_t i = 0; i < 4096; i += 509)
      ASSERT_EQ(s.Memory()[at + i], static_cast<char>((at / 4096 + i) & 0xFF)) << at + i;
  for (int64_t i = total; i < total + 10000; ++i) ASSERT_EQ(s.Memory()[i], 0) << i;
  EXPECT_EQ(std::memcmp(s.Memory() + total + 10000, "end", 3), 0);

  TMemoryStream reserved;  // room taken at once, as for an announced length
  reserved.Reserve(int64_t{16} << 20);
  // The block still holds the last pattern of the loop above; 4096 writes of it fill the reserved
  // 16 MiB exactly.
  for (int64_t at = 0; at < (int64_t{16} << 20); at += 4096)
    ASSERT_EQ(reserved.Write(block.data(), 4096), 4096);
  EXPECT_EQ(std::memcmp(reserved.Memory() + (int64_t{16} << 20) - 4096, block.data(), 4096), 0);
}
