#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/Files.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(FileHandles, OpenModesKeepOrEmptyTheFile) {
  TempDir dir;
  const std::string p = dir.Write("f.bin", "0123456789");
  platform::FileHandle h = platform::FileOpenReadWrite(p, false);
  ASSERT_NE(h, platform::kInvalidFile);
  EXPECT_EQ(platform::FileSizeOf(h), 10);
  EXPECT_EQ(platform::FileSeek(h, 4, 0), 4);
  EXPECT_EQ(platform::FileWrite(h, "ab", 2), 2u);
  platform::FileClose(h);
  EXPECT_EQ(testsupport::ReadFile(p), "0123ab6789");

  h = platform::FileOpenReadWrite(p, true);
  ASSERT_NE(h, platform::kInvalidFile);
  EXPECT_EQ(platform::FileSizeOf(h), 0);
  platform::FileClose(h);

  EXPECT_EQ(platform::FileOpenRead(dir.str() + "/missing"), platform::kInvalidFile);
  EXPECT_EQ(platform::GetLastError(), 2u);
  EXPECT_EQ(platform::FileOpenRead(dir.str()), platform::kInvalidFile);  // a folder
}

TEST(FileRead, PipeBlocksUntilDataAndAKillUnwindsIt) {
  TempDir dir;
  const std::string fifo = dir.str() + "/pipe";
  ASSERT_EQ(testsupport::Run("mkfifo '" + fifo + "'"), 0);
  platform::FileHandle h = platform::FileOpenRead(fifo);
  ASSERT_NE(h, platform::kInvalidFile);

  platform::KillSwitch ks;
  std::atomic<int> phase{0};
  std::string first;
  bool killed = false;
  std::thread reader([&] {
    platform::SetCurrentKillSwitch(&ks);
    char buf[64];
    size_t got = 0;
    // No writer yet: this must wait, not report an empty file.
    if (platform::FileRead(h, buf, sizeof buf, got)) first.assign(buf, got);
    phase = 1;
    try {
      platform::FileRead(h, buf, sizeof buf, got);  // the writer stays silent
    } catch (const platform::ThreadKilled&) {
      killed = true;
    }
    platform::SetCurrentKillSwitch(nullptr);
  });
  {
    std::ofstream writer(fifo, std::ios::binary);
    writer << "hello" << std::flush;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return phase == 1; }));
    ks.Kill();
    reader.join();
  }
  platform::FileClose(h);
  EXPECT_EQ(first, "hello");
  EXPECT_TRUE(killed);
}

TEST(FileAttributes, ReadOnlyIsThePermissionAndTheSetReadsBack) {
  TempDir dir;
  const std::string p = dir.Write("a.exe", "x");
  ASSERT_TRUE(platform::SetFileAttributes(p, platform::FILE_ATTRIBUTE_ARCHIVE |
                                                 platform::FILE_ATTRIBUTE_READONLY |
                                                 platform::FILE_ATTRIBUTE_TEMPORARY));
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::owner_write, fs::perms::none);
  const uint32_t got = platform::GetFileAttributes(p);
  EXPECT_NE(got & platform::FILE_ATTRIBUTE_READONLY, 0u);
  // The whole set comes back where the file system keeps user attributes.
  if (got != (platform::FILE_ATTRIBUTE_ARCHIVE | platform::FILE_ATTRIBUTE_READONLY)) {
    EXPECT_EQ(got, platform::FILE_ATTRIBUTE_ARCHIVE | platform::FILE_ATTRIBUTE_READONLY |
                       platform::FILE_ATTRIBUTE_TEMPORARY);
  }
  ASSERT_TRUE(platform::SetFileAttributes(p, platform::FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(platform::GetFileAttributes(p), platform::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(platform::GetFileAttributes(dir.str() + "/missing"), 0xFFFFFFFFu);
}
