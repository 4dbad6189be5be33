/*
 * Opens, writes and reads real files and pipes in temporary folders and checks the contents, the
 * last error and the attributes left behind. The opening tests look at which files are refused and
 * whether a refused file keeps its bytes. The pipe tests put a second thread into a read or write
 * that cannot finish, then cut it short through the kill switch set on that thread. The switch and
 * the handle belong to the test, so the thread is joined before the handle is closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/ErrorCodes.h"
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
  // Offset 4 from the start, then two bytes written over "45": "0123456789" becomes "0123ab6789".
  // The tail survives because the file was opened with false, which keeps its content.
  EXPECT_EQ(platform::FileSeek(h, 4, 0), 4);
  EXPECT_EQ(platform::FileWrite(h, "ab", 2), 2u);
  platform::FileClose(h);
  EXPECT_EQ(testsupport::ReadFile(p), "0123ab6789");

  h = platform::FileOpenReadWrite(p, true);
  ASSERT_NE(h, platform::kInvalidFile);
  EXPECT_EQ(platform::FileSizeOf(h), 0);
  platform::FileClose(h);

  EXPECT_EQ(platform::FileOpenRead(dir.str() + "/missing"), platform::kInvalidFile);
  // Read straight after the failed open, since a later call may replace the last error.
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  EXPECT_EQ(platform::FileOpenRead(dir.str()), platform::kInvalidFile);  // a folder
}

TEST(FileHandles, ReadOnlyOutputFileIsRefusedBeforeItIsEmptied) {
  TempDir dir;
  const std::string readOnly = dir.Write("ro.exe", "keep me");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
  for (bool createAlways : {false, true}) {
    // Cleared so that the code checked below comes from this open and not from the round before.
    platform::SetLastError(0);
    EXPECT_EQ(platform::FileOpenReadWrite(readOnly, createAlways), platform::kInvalidFile);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  }
  // The second round asked for an emptied file; the whole text still being there shows that the
  // refusal came before any truncation.
  EXPECT_EQ(testsupport::ReadFile(readOnly), "keep me");
}

// An incomplete download may carry the hidden or system attribute; a start
// from byte 0 still empties it (Windows' CREATE_ALWAYS would refuse it).
TEST(FileHandles, FileWithAttributesIsEmptiedForANewStart) {
  TempDir dir;
  for (uint32_t attributes : {platform::FILE_ATTRIBUTE_HIDDEN, platform::FILE_ATTRIBUTE_SYSTEM,
                              platform::FILE_ATTRIBUTE_HIDDEN | platform::FILE_ATTRIBUTE_OFFLINE}) {
    const std::string p = dir.Write("part.exe", "incomplete");
    ASSERT_TRUE(platform::SetFileAttributes(p, attributes));
    platform::FileHandle h = platform::FileOpenReadWrite(p, true);
    ASSERT_NE(h, platform::kInvalidFile) << attributes;
    EXPECT_EQ(platform::FileSizeOf(h), 0) << attributes;
    platform::FileClose(h);
    // Back to a plain attribute before the next round writes the same file name again.
    ASSERT_TRUE(platform::SetFileAttributes(p, platform::FILE_ATTRIBUTE_ARCHIVE));
  }
}

#if !defined(_WIN32)  // symbolic links and named pipes: Linux only
TEST(FileHandles, OutputFileIsNeverOpenedThroughALink) {
  TempDir dir, elsewhere("upd-elsewhere");
  const std::string kept = elsewhere.Write("kept", "not ours");
  struct Case {
    std::string path;
    uint32_t error;
  };
  // One link points at nothing and one at a real file. An open that followed the first would
  // create "nowhere", and one that followed the second could empty "kept"; both are looked at
  // after the loop.
  fs::create_symlink(elsewhere.path() / "nowhere", dir.path() / "dangling");
  fs::create_symlink(kept, dir.path() / "link");
  for (const Case& c : {Case{dir.str() + "/dangling", platform::kErrorIsLink},
                        Case{dir.str() + "/link", platform::kErrorIsLink}}) {
    for (bool createAlways : {false, true}) {
      platform::SetLastError(0);
      EXPECT_EQ(platform::FileOpenReadWrite(c.path, createAlways), platform::kInvalidFile) << c.path;
      EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(elsewhere.path() / "nowhere"));
  EXPECT_EQ(testsupport::ReadFile(kept), "not ours");
}

TEST(FileWrite, AFullPipeWaitsForAKillOrReturnsWhatWentAtOnce) {
  TempDir dir;
  const std::string fifo = dir.str() + "/pipe";
  ASSERT_EQ(testsupport::Run("mkfifo '" + fifo + "'"), 0);
  platform::FileHandle h = platform::FileOpenReadWrite(fifo, true);  // nobody reads: it does not wait
  ASSERT_NE(h, platform::kInvalidFile);
  const std::string block(1 << 20, 'x');  // more than a pipe holds
  // With false as the last argument the write does not wait for room: it returns the part that
  // fitted, more than 0 but less than the 1,048,576 bytes offered, and sets the would-block error.
  // The pipe is left full for the next step.
  const size_t went = platform::FileWrite(h, block.data(), block.size(), false);
  EXPECT_GT(went, 0u);
  EXPECT_LT(went, block.size());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorWouldBlock);

  platform::KillSwitch ks;
  std::atomic<bool> writing{false};
  bool killed = false;
  std::thread writer([&] {
    platform::SetCurrentKillSwitch(&ks);
    // Tells only that the thread is about to write. The kill may land before the wait or inside
    // it, and must end in ThreadKilled either way.
    writing = true;
    try {
      // Nothing has drained the pipe since it was filled, so this write, which waits by default,
      // cannot finish by itself.
      platform::FileWrite(h, block.data(), block.size());
    } catch (const platform::ThreadKilled&) {
      killed = true;
    }
    platform::SetCurrentKillSwitch(nullptr);
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return writing.load(); }));
  ks.Kill();
  // After the join the thread's last write to `killed` is visible here, so a plain bool is enough.
  writer.join();
  EXPECT_TRUE(killed);
  platform::FileClose(h);
}

TEST(FileRead, PipeBlocksUntilDataAndAKillUnwindsIt) {
  TempDir dir;
  const std::string fifo = dir.str() + "/pipe";
  ASSERT_EQ(testsupport::Run("mkfifo '" + fifo + "'"), 0);
  // Opened on the test's own thread before any writer exists, so this open must return at once;
  // waiting for a writer here would hang the test.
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
    // The writer stays open until the reader is joined. Closing it sooner would end the pipe's
    // data, and the second read could return instead of waiting for the kill.
    std::ofstream writer(fifo, std::ios::binary);
    writer << "hello" << std::flush;
    // Phase 1 means that the first read has returned with its data, so the kill can hit only the
    // second one.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return phase == 1; }));
    ks.Kill();
    reader.join();
  }
  platform::FileClose(h);
  EXPECT_EQ(first, "hello");
  EXPECT_TRUE(killed);
}

#else
// A read or a write on a pipe waits until the other end acts: a kill unwinds
// the waiting thread and a polite stop fails its call, both at once.
TEST(FilePipe, AKillOrAStopCutsAWaitingReadOrWrite) {
  const std::string block(1 << 20, 'x');  // more than the pipe holds
  // Four rounds, each with a new pipe and switch: read and write, each cut by a kill and by a
  // polite stop.
  for (bool write : {false, true}) {
    for (bool kill : {true, false}) {
      SCOPED_TRACE(std::string(write ? "write" : "read") + (kill ? ", kill" : ", polite stop"));
      testsupport::PipeServer pipe;
      ASSERT_TRUE(pipe.Made());
      const std::string& name = pipe.Path();
      platform::FileHandle h =
          write ? platform::FileOpenReadWrite(name, false) : platform::FileOpenRead(name);
      ASSERT_NE(h, platform::kInvalidFile);

      platform::KillSwitch ks;
      std::atomic<bool> started{false};
      bool killed = false, ok = true;
      uint32_t error = 0;
      std::thread worker([&] {
        platform::SetCurrentKillSwitch(&ks);
        started = true;
        try {
          char buf[64];
          size_t got = 0;
          ok = write ? platform::FileWrite(h, block.data(), block.size()) == block.size()
                     : platform::FileRead(h, buf, sizeof buf, got);
          // Taken on the worker itself, because the last error is kept per thread and the main
          // thread would see its own.
          error = platform::GetLastError();
        } catch (const platform::ThreadKilled&) {
          killed = true;
        }
        platform::SetCurrentKillSwitch(nullptr);
      });
      ASSERT_TRUE(testsupport::WaitUntil([&] { return started.load(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // most likely inside its wait by now
      if (kill)
        ks.Kill();
      else
        ks.Interrupt();
      worker.join();
      // A kill leaves through the exception, so `ok` and `error` keep their starting values and
      // are not checked. A polite stop returns normally, with a failed call and the cancelled
      // error.
      EXPECT_EQ(killed, kill);
      if (!kill) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, platform::kErrorCancelled);
      }
      platform::FileClose(h);
    }
  }
}
#endif

TEST(FileAttributes, ReadOnlyIsThePermissionAndTheSetReadsBack) {
  TempDir dir;
  const std::string p = dir.Write("a.exe", "x");
  ASSERT_TRUE(platform::SetFileAttributes(p, platform::FILE_ATTRIBUTE_ARCHIVE |
                                                 platform::FILE_ATTRIBUTE_READONLY |
                                                 platform::FILE_ATTRIBUTE_TEMPORARY));
  // The read-only attribute shows as a missing owner write permission, and setting the attributes
  // without it further down gives the permission back.
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::owner_write, fs::perms::none);
  const uint32_t got = platform::GetFileAttributes(p);
  EXPECT_NE(got & platform::FILE_ATTRIBUTE_READONLY, 0u);
  // The whole set comes back where the file system keeps user attributes.
  if (got != (platform::FILE_ATTRIBUTE_ARCHIVE | platform::FILE_ATTRIBUTE_READONLY)) {
    // Where user attributes cannot be kept, only archive and read-only come back and the temporary
    // flag is lost. A result other than that pair must be the full set of three.
    EXPECT_EQ(got, platform::FILE_ATTRIBUTE_ARCHIVE | platform::FILE_ATTRIBUTE_READONLY |
                       platform::FILE_ATTRIBUTE_TEMPORARY);
  }
  ASSERT_TRUE(platform::SetFileAttributes(p, platform::FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(platform::GetFileAttributes(p), platform::FILE_ATTRIBUTE_ARCHIVE);
  // A missing file gives all bits set, so a test for a single attribute would pass on it; callers
  // must compare with this value first.
  EXPECT_EQ(platform::GetFileAttributes(dir.str() + "/missing"), 0xFFFFFFFFu);
}
