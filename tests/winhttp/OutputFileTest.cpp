// The output file when the file system misbehaves: a full disk, short
// writes, a read-only file, a link in the file's place, a pipe nobody reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/ErrorCodes.h"
#include "platform/Files.h"
#include "tests/support/FileFaults.h"
#include "tests/support/Settle.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;
using testsupport::FileFaults;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

using Ev = std::vector<std::string>;

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    http_ = std::make_unique<TWinHTTP>(nullptr);
    RecordAll(*http_, rec_);
    http_->OnProgress = {};
    out_ = dir_.str() + "/OUT.EXE";
    http_->SetOutputFileName(out_);
  }
  bool Ended() const {
    for (const std::string& e : rec_.events) {
      if (e == "Done" || e == "AnyError" || e == "Aborted" || e == "DoneInterrupted") return true;
    }
    return false;
  }
  // Downloads `body` from a local file into the output file and waits for the ending.
  void Transfer(const std::string& body) {
    rec_ = Recorded();
    http_->SetURL(testsupport::FileUrl(source_.Write("src.bin", body)));
    ASSERT_TRUE(http_->Read(false));
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
    // Whatever else was to come has come.
    PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  }

  TempDir dir_{"upd-out"}, source_{"upd-src"};
  std::string out_;
  std::unique_ptr<TWinHTTP> http_;
  Recorded rec_;
};

const Ev kFileError{"AnyError", "OutputFileError"};

TEST_F(OutputFile, AFullDiskEndsAsAnOutputFileErrorWhicheverCallWroteTheBytesOut) {
  const std::string body = Pattern(1 << 20);
  struct Case {
    const char* what;
    int64_t spaceLeft;
    bool progressReadsSize;  // the stream's Size writes the held bytes out, on the main thread
  };
  for (const Case& c : {Case{"no room at all", 0, false}, Case{"room for 100000 bytes", 100000, false},
                        Case{"room for 100000 bytes, Size in OnProgress", 100000, true},
                        Case{"room for 700000 bytes, Size in OnProgress", 700000, true}}) {
    FileFaults full(dir_.str());
    full.spaceLeft = c.spaceLeft;
    if (c.progressReadsSize) {
      http_->OnProgress = [](platform::TObject*, const std::string&, int, int, int, int, uint8_t, float,
                             platform::TStream* s) { s->Size(); };
    } else {
      http_->OnProgress = {};
    }
    Transfer(body);
    EXPECT_EQ(rec_.events, kFileError) << c.what;
    EXPECT_GT(full.writesRefused.load(), 0) << c.what;
    // Every byte the disk took is in place, and the file says it is incomplete.
    EXPECT_EQ(ReadFile(out_), body.substr(0, static_cast<size_t>(c.spaceLeft))) << c.what;
    EXPECT_TRUE(MarkedIncomplete(platform::GetFileAttributes(out_), dir_)) << c.what;
  }
  // The next transfer is accepted and, with room again, succeeds.
  Transfer(body);
  EXPECT_EQ(rec_.events.back(), "Done");
  EXPECT_EQ(ReadFile(out_), body);
}

TEST_F(OutputFile, ShortWritesAreCarriedOnUntilEveryByteIsInPlace) {
  const std::string body = Pattern(700000, 3);  // written out held back and, at the end, by Flush
  FileFaults faults(dir_.str());
  faults.mostPerWrite = 1000;
  Transfer(body);
  EXPECT_EQ(rec_.events, (Ev{"Done"}));
  EXPECT_EQ(ReadFile(out_), body);
  EXPECT_EQ(platform::GetFileAttributes(out_), platform::FILE_ATTRIBUTE_ARCHIVE);
}

// The seam above must behave as a real full disk does: a small file system,
// where root may mount one.
TEST_F(OutputFile, ARealFullFileSystemEndsAsTheFaultSeamDoes) {
  testsupport::ScratchMount full;
  if (!full.Mounted())
    GTEST_SKIP() << "needs root to mount a small file system; the fault seam tests cover the rest";
  out_ = full.str() + "/OUT.EXE";
  http_->SetOutputFileName(out_);
  http_->OnProgress = [](platform::TObject*, const std::string&, int, int, int, int, uint8_t, float,
                         platform::TStream* s) { s->Size(); };
  const std::string body = Pattern(1 << 20);
  Transfer(body);
  EXPECT_EQ(rec_.events, kFileError);
  const std::string kept = ReadFile(out_);
  EXPECT_EQ(kept, body.substr(0, kept.size()));
  EXPECT_LT(kept.size(), body.size());
}

TEST_F(OutputFile, AReadOnlyFileOrALinkInItsPlaceIsNotWritten) {
  TempDir elsewhere("upd-elsewhere");
  const std::string kept = elsewhere.Write("kept", "not ours");
  for (bool resume : {false, true}) {
    // Read-only by its attributes: refused whoever runs the program.
    dir_.Write("OUT.EXE", "an older installer");
    platform::SetFileAttributes(out_, platform::FILE_ATTRIBUTE_ARCHIVE | platform::FILE_ATTRIBUTE_READONLY);
    rec_ = Recorded();
    http_->SetURL(testsupport::FileUrl(source_.Write("src.bin", Pattern(30000))));
    ASSERT_TRUE(http_->ReadRange(resume ? 10 : 0, 0, false));
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
    EXPECT_EQ(rec_.events, kFileError) << resume;
    EXPECT_EQ(ReadFile(out_), "an older installer") << resume;
    fs::permissions(out_, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(out_);

#if !defined(_WIN32)  // the C runtime under Windows makes no symbolic links
    for (const std::string& target : {elsewhere.str() + "/nowhere", kept}) {
      fs::create_symlink(target, out_);
      rec_ = Recorded();
      ASSERT_TRUE(http_->ReadRange(resume ? 10 : 0, 0, false));
      ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
      EXPECT_EQ(rec_.events, kFileError) << target;
      EXPECT_TRUE(fs::is_symlink(out_));
      fs::remove(out_);
    }
#endif
  }
  EXPECT_EQ(ReadFile(kept), "not ours");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "nowhere"));
}

#if !defined(_WIN32)  // a FIFO in a folder and /proc: Linux only
// Names of this process's open descriptors, and its threads.
std::vector<std::string> OpenFiles() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec))
    names.push_back(fs::read_symlink(e.path(), ec));
  return names;
}
size_t Threads() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A pipe as the output file that nobody reads: the worker's write waits.
// Should the wait not end by itself, a reader comes after a while, so that
// the test fails on its bound instead of hanging.
class BlockedPipe {
 public:
  explicit BlockedPipe(const TempDir& dir) : path_(dir.str() + "/OUT.PIPE") {
    EXPECT_EQ(testsupport::Run("mkfifo '" + path_ + "'"), 0);
    rescue_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_);
      if (cv_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; })) return;
      lock.unlock();
      std::ifstream in(path_, std::ios::binary);
      char buffer[65536];
      while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      }
    });
  }
  ~BlockedPipe() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
    rescue_.join();
  }
  const std::string& Path() const { return path_; }
  bool Open() const {
    const std::vector<std::string> files = OpenFiles();
    return std::find(files.begin(), files.end(), path_) != files.end();
  }

 private:
  std::string path_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread rescue_;
};

TEST_F(OutputFile, StopsAndFreeEndAWorkerBlockedWritingAPipe) {
  const std::string body = Pattern(4 << 20);
  enum How { Free, AtOnce, Politely };
  for (How how : {Free, AtOnce, Politely}) {
    SCOPED_TRACE(how == Free ? "free" : how == AtOnce ? "immediate stop" : "polite stop");
    http_.reset();
    BlockedPipe pipe(dir_);
    const size_t threadsBefore = Threads();
    const size_t filesBefore = OpenFiles().size();
    http_ = std::make_unique<TWinHTTP>(nullptr);
    rec_ = Recorded();
    RecordAll(*http_, rec_);
    http_->SetURL(testsupport::FileUrl(source_.Write("src.bin", body)));
    http_->SetOutputFileName(pipe.Path());
    ASSERT_TRUE(http_->Read(false));
    // 64 blocks are held back; the next one writes them out into the pipe,
    // which holds far less: the worker then waits there.
    ASSERT_TRUE(PumpUntil([&] { return rec_.progressBytes.size() >= 64; }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_TRUE(pipe.Open());
    ASSERT_EQ(rec_.progressBytes.size(), 64u) << "the worker is stuck in its write";

    const auto start = std::chrono::steady_clock::now();
    if (how == Free)
      http_.reset();
    else
      http_->Abort(false, how == AtOnce);
    if (how == Politely) {
      ASSERT_TRUE(PumpUntil([&] { return !rec_.events.empty() && rec_.events.back() != "Progress"; }));
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(900));
    if (how != Free) {
      ASSERT_TRUE(testsupport::SettleWorkers());
      EXPECT_EQ(rec_.events.back(), "Aborted");
      EXPECT_EQ(rec_.events.size(), 65u) << "one ending, the stop's";
      if (how == AtOnce) {
        EXPECT_FALSE(http_->Busy());
      }
    }
    EXPECT_FALSE(pipe.Open()) << "the pipe's descriptor is closed";
    if (how == Free) {
      EXPECT_EQ(OpenFiles().size(), filesBefore);
      EXPECT_EQ(Threads(), threadsBefore) << "the worker has ended";
    }
    fs::remove(pipe.Path());
  }
}

#endif

TEST(OutputFileStream, ARefusalIsKeptWhicheverCallWroteTheBytesOut) {
  TempDir dir;
  const std::string block = Pattern(4096);
  for (int how = 0; how < 4; ++how) {
    FileFaults full(dir.str());
    full.spaceLeft = 5000;
    TWinHTTPFileStream s(dir.str() + "/OUT.EXE", true);
    ASSERT_EQ(s.Write(block.data(), 4096), 4096);
    ASSERT_EQ(s.Write(block.data(), 4096), 4096);  // held back: the disk has not said no yet
    char byte = 0;
    switch (how) {
      case 0:
        s.Size();
        break;
      case 1:
        s.Seek(0, platform::SeekOrigin::Beginning);
        break;
      case 2:
        s.Read(&byte, 1);
        break;
      case 3:
        s.SetSize(10);
        break;
    }
    EXPECT_EQ(s.WriteError(), platform::kErrorDiskFull) << how;
    EXPECT_EQ(s.Write(block.data(), 4096), 0) << how;
    EXPECT_FALSE(s.Flush()) << how;
  }
}

}  // namespace
