#include <gtest/gtest.h>

#include <cstring>

#include "platform/LastError.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"

using platform::SeekOrigin;
using platform::TMemoryStream;

TEST(MemoryStream, WritesGrowAndSeeksFillGapsWithZeros) {
  TMemoryStream s;
  std::string big(100000, 'a');
  EXPECT_EQ(s.Write(big.data(), 100000), 100000);
  EXPECT_EQ(s.Size(), 100000);
  EXPECT_EQ(s.Seek(100010, SeekOrigin::Beginning), 100010);
  EXPECT_EQ(s.Write("z", 1), 1);
  EXPECT_EQ(s.Size(), 100011);
  EXPECT_EQ(s.Memory()[100005], 0);
  s.SetPosition(99999);
  char buf[16] = {};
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
  EXPECT_EQ(s.Position(), 2);
  EXPECT_THROW(s.Reserve(int64_t{1} << 62), platform::EStreamError);
  EXPECT_EQ(s.Size(), 2);  // still usable after a refused reservation
}

TEST(MemoryStream, SaveToFileWritesAllOrThrowsWithTheSystemError) {
  testsupport::TempDir dir;
  TMemoryStream s;
  s.Write("installer", 9);
  const std::string path = dir.str() + "/OUT.EXE";
  dir.Write("OUT.EXE", "an older and longer file");
  s.SaveToFile(path);
  EXPECT_EQ(testsupport::ReadFile(path), "installer");

  platform::SetLastError(0);
  EXPECT_THROW(s.SaveToFile(dir.str() + "/missing-folder/OUT.EXE"), platform::EFCreateError);
  EXPECT_EQ(platform::GetLastError(), 2u);

  testsupport::ScratchMount full(testsupport::ScratchMount::Mode::Tiny);
  if (full.Mounted()) {
    TMemoryStream large;
    large.SetSize(1 << 20);
    EXPECT_THROW(large.SaveToFile(full.str() + "/big"), platform::EWriteError);
    EXPECT_EQ(platform::GetLastError(), 28u);  // no space left on device
  }
}
