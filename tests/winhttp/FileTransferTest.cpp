// The component's life over local files: every ending without a network.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "platform/Files.h"
#include "tests/support/Settle.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;
using testsupport::PipeSource;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Holds a component whose events all go into rec_, OnHeaderInfo included, which the network
// fixture switches off. Events arrive on the test's own thread, so a test has to pump, or wait
// inside Read, to see them. The handlers refer to rec_ itself, so assigning a fresh Recorded
// clears the record without recording anew.
class FileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    http_ = std::make_unique<TWinHTTP>(nullptr);
    RecordAll(*http_, rec_);
  }
  // True for each way a transfer can end, not only for success. HTTPError is not in the list
  // because AnyError follows it, and stopping at the first would miss the second.
  bool Done() const {
    for (const std::string& e : rec_.events) {
      if (e == "Done" || e == "AnyError" || e == "Aborted" || e == "DoneInterrupted") return true;
    }
    return false;
  }
  std::vector<std::string> Events() const { return rec_.events; }

  // Declared first and so destroyed last: the component that may still have a file in the
  // directory goes before it.
  TempDir dir_;
  std::unique_ptr<TWinHTTP> http_;
  Recorded rec_;
};

using Ev = std::vector<std::string>;

}  // namespace

TEST_F(FileTransfer, IntoMemoryWithProgressPerBlock) {
  const std::string body = Pattern(10000);
  http_->SetURL(testsupport::FileUrl(dir_.Write("src.bin", body)));
  ASSERT_TRUE(http_->Read(false));
  // The first transfer holds the start gate until its OnDone has returned, so this call fails at
  // once and leaves the running transfer alone.
  EXPECT_FALSE(http_->Read(false)) << "a second start must wait for the release";
  ASSERT_TRUE(PumpUntil([&] { return Done(); }));
  EXPECT_EQ(Events(), (Ev{"Progress", "Progress", "Progress", "Done"}));
  // The figures are running totals, one per 4096-byte buffer: two full blocks and a last one of
  // 1808 bytes.
  EXPECT_EQ(rec_.progressBytes, (std::vector<int>{4096, 8192, 10000}));
  EXPECT_EQ(rec_.doneBody, body);
  EXPECT_EQ(rec_.doneFileSize, 10000);
  EXPECT_TRUE(rec_.busyInDone);
  EXPECT_FALSE(rec_.readInDone) << "Read from OnDone of a memory transfer is refused";
  for (std::thread::id t : rec_.threads) EXPECT_EQ(t, std::this_thread::get_id());
  // Released afterwards: the next transfer starts.
  rec_ = Recorded();
  // The record was cleared in place, so the body checked next can only come from this second
  // transfer.
  ASSERT_TRUE(http_->Read(true));
  EXPECT_EQ(rec_.doneBody, body);
}

TEST_F(FileTransfer, IntoOutputFileEndsWithCompleteAttributes) {
  const std::string body = Pattern(9000);
  const std::string out = dir_.str() + "/OUT.EXE";
  http_->SetURL(testsupport::FileUrl(dir_.Write("src.bin", body)));
  http_->SetOutputFileName(out);
  uint32_t attrsWhileWriting = 0;
  // This replaces the recording handler, which is why the event list below holds Done alone.
  http_->OnProgress = [&](platform::TObject*, const std::string&, int, int, int, int, uint8_t, float,
                          platform::TStream* s) {
    EXPECT_NE(s, nullptr);
    // Sampled during the transfer because the mark is gone by the end. The last block's value is
    // the one that stays.
    attrsWhileWriting = platform::GetFileAttributes(out);
  };
  ASSERT_TRUE(http_->Read(true));
  ASSERT_TRUE(PumpUntil([&] { return Done(); }));
  EXPECT_EQ(Events(), (Ev{"Done"}));
  // OnDone passes a stream only for a memory transfer; with an output file the handler gets null
  // and finds the data in the file.
  EXPECT_TRUE(rec_.doneStreamNull);
  EXPECT_EQ(rec_.doneFileSize, 9000);
  EXPECT_EQ(ReadFile(out), body);
  // Not every file system keeps the temporary mark, so the check compares with what this directory
  // can hold and not with the bare bit.
  EXPECT_TRUE(MarkedIncomplete(attrsWhileWriting, dir_));
  EXPECT_EQ(platform::GetFileAttributes(out), platform::FILE_ATTRIBUTE_ARCHIVE);
}

// A resume reads the block at the start offset again and compares it with the held bytes. Only a
// full, equal block proves that the file belongs to this source; in any other case the whole file
// is read anew. Either way the result must be the complete source.
TEST_F(FileTransfer, ResumeVerifiesTheFirstBlockOrStartsOver) {
  const std::string body = Pattern(20000);
  const std::string out = dir_.str() + "/OUT.EXE";
  http_->SetURL(testsupport::FileUrl(dir_.Write("src.bin", body)));
  http_->SetOutputFileName(out);
  struct Case {
    const char* name;
    std::string held;  // what the output file holds before the resume
    uint32_t from;
    bool resumed;  // the held bytes were kept (else the whole file was read again)
  };
  std::string changed = body.substr(0, 12000);
  // The exclusive or guarantees a different byte. The changed offset must lie between 8000 and
  // 12095, the block that is compared.
  changed[9000] ^= 0x55;  // inside the first block read at 8000
  // A block is 4096 bytes, so a resume at 8000 needs 12096 held bytes to compare. 16000 are
  // enough, while 9000 give only 1000 and 12000 only 4000 of them. Starting at 20000, the source's
  // exact size, leaves nothing to read, but 20004 lies past its end and forces a fresh read.
  for (const Case& c : {
           Case{"the first block is there and equal: the rest follows", body.substr(0, 16000), 8000, true},
           Case{"complete already: nothing is read", body, 20000, true},
           Case{"the first block differs", changed, 8000, false},
           Case{"shorter than the first block", body.substr(0, 9000), 8000, false},
           Case{"only part of a block held", body.substr(0, 12000), 8000, false},
           Case{"more held than the source has", body + "tail", 20004, false},
       }) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since the case before has left a complete file here.
    dir_.Write("OUT.EXE", c.held);
    rec_ = Recorded();
    // The end of 0 sets no upper limit: the transfer runs to the source's last byte.
    ASSERT_TRUE(http_->ReadRange(c.from, 0, true));
    ASSERT_TRUE(PumpUntil([&] { return Done(); }));
    EXPECT_EQ(Events().back(), "Done");
    // The full size of the file, not the number of bytes this transfer read.
    EXPECT_EQ(rec_.doneFileSize, 20000);
    EXPECT_EQ(ReadFile(out), body);
    // OnProgress counts from the file's start: a resume reports only past
    // the held bytes, a fresh read from its first block on.
    if (!c.resumed) {
      ASSERT_FALSE(rec_.progressBytes.empty());
      EXPECT_EQ(rec_.progressBytes.front(), 4096) << "read again from the start";
    } else if (!rec_.progressBytes.empty()) {
      EXPECT_GT(rec_.progressBytes.front(), static_cast<int>(c.from)) << "only what was missing is read";
    }
  }
}

TEST_F(FileTransfer, MissingFileIsAnHttpError404) {
  dir_.Write("OUT.EXE", "an older file stays");
  http_->SetURL(testsupport::FileUrl(dir_.str() + "/missing.bin"));
  ASSERT_TRUE(http_->Read(true));
  ASSERT_TRUE(PumpUntil([&] { return Done(); }));
  // A missing local file ends like a missing page on a server: the event with the code first, then
  // the general one that ends the transfer.
  EXPECT_EQ(Events(), (Ev{"HTTPError", "AnyError"}));
  EXPECT_EQ(rec_.httpErrorCode, 404);
  // A null stream would have been recorded as -1, so 0 shows that the handler got a stream, and an
  // empty one.
  EXPECT_EQ(rec_.errorStreamPos, 0);
  EXPECT_EQ(rec_.errorBody, "");
  EXPECT_EQ(ReadFile(dir_.path() / "OUT.EXE"), "an older file stays");
}

TEST_F(FileTransfer, OnlyThisMachinesHostNamesAFile) {
  const std::string path = dir_.Write("src.bin", "abc");
  const std::string url = testsupport::FileUrl(path);  // "file://" and an absolute path
  // Keeps the slash that starts the path, so a host name can be put directly in front of it.
  const std::string absolute = url.substr(std::string("file://").size());
  struct Case {
    const char* name;
    std::string url;
    int status;
  };
  std::vector<Case> cases = {
      {"no host", url, 200},
      {"localhost", "file://localhost" + absolute, 200},
      {"LOCALHOST", "file://LOCALHOST" + absolute, 200},
      {"another host", "file://otherhost" + absolute, 404},
      {"an address", "file://127.0.0.1" + absolute, 404},
  };
#if defined(_WIN32)
  // The drive right after "file://", as the system's own parser reads it.
  cases.push_back({"drive as the authority", "file://" + absolute.substr(1), 200});
#endif
  for (const Case& k : cases) {
    rec_ = {};
    RecordAll(*http_, rec_);
    http_->SetURL(k.url);
    ASSERT_TRUE(http_->Read(true)) << k.name;
    ASSERT_TRUE(PumpUntil([&] { return Done(); })) << k.name;
    if (k.status == 200) {
      EXPECT_EQ(Events(), (Ev{"Progress", "Done"})) << k.name << " " << k.url;
      EXPECT_EQ(rec_.doneBody, "abc") << k.name;
    } else {
      EXPECT_EQ(Events(), (Ev{"HTTPError", "AnyError"})) << k.name << " " << k.url;
      EXPECT_EQ(rec_.httpErrorCode, k.status) << k.name;
    }
  }
}

TEST_F(FileTransfer, HeaderInfoIsNeverRaisedForLocalFiles) {
  http_->SetURL(testsupport::FileUrl(dir_.Write("src.bin", "abc")));
  ASSERT_TRUE(http_->Read(true));
  ASSERT_TRUE(PumpUntil([&] { return Done(); }));
  // The fixture does record HeaderInfo, so this exact list shows that it was not raised.
  EXPECT_EQ(Events(), (Ev{"Progress", "Done"}));
}

// A polite abort asked from OnProgress is seen at the worker's next check
// point; an immediate one, while the worker waits in its read, kills it and
// raises OnAborted before Abort returns. Either way the partly written file
// is deleted only when asked, and otherwise keeps its incomplete attributes.
TEST_F(FileTransfer, AbortEndsOnceAndDeletesTheFileOnlyWhenAsked) {
  for (bool immediately : {false, true}) {
    for (bool deleteFile : {false, true}) {
      SCOPED_TRACE(std::string(immediately ? "immediately" : "politely") +
                   (deleteFile ? ", delete" : ", keep"));
      rec_ = Recorded();
      // The pipe stays open until Close, so the worker can be held in its read for as long as the
      // test needs.
      PipeSource src(dir_);
      const std::string out = dir_.str() + "/OUT.EXE";
      http_->SetURL(src.Url());
      http_->SetOutputFileName(out);
      http_->OnProgress = [&](platform::TObject*, const std::string&, int, int bytes, int, int, uint8_t,
                              float, platform::TStream*) {
        rec_.events.emplace_back("Progress");
        rec_.progressBytes.push_back(bytes);
        if (immediately) return;
        http_->Abort(deleteFile, false);
        // Only the Progress just noted is there, so OnAborted is not raised from inside this
        // handler.
        EXPECT_EQ(rec_.events.size(), 1u) << "a polite abort returns at once";
      };
      ASSERT_TRUE(http_->Read(false));
      // 5000 bytes make two blocks, 4096 and 904. The polite abort comes after the first and
      // leaves 4096 bytes in the file; the immediate one comes after both and leaves 5000.
      src.Write(Pattern(5000));
      if (immediately) {
        // Both blocks must have been reported first, so that the worker has used up the pipe and
        // is back in its read.
        ASSERT_TRUE(PumpUntil([&] { return rec_.progressBytes.size() == 2; }));
        http_->Abort(deleteFile, true);  // the worker waits in its read
        EXPECT_EQ(Events(), (Ev{"Progress", "Progress", "Aborted"}))
            << "OnAborted comes before Abort returns";
        EXPECT_FALSE(http_->Busy());
      } else {
        ASSERT_TRUE(PumpUntil([&] { return Done(); }));
      }
      // Closed before settling, so that no read is left waiting for bytes that will not come.
      src.Close();
      ASSERT_TRUE(testsupport::SettleWorkers());
      const Ev expected = immediately ? Ev{"Progress", "Progress", "Aborted"} : Ev{"Progress", "Aborted"};
      EXPECT_EQ(Events(), expected) << "nothing more arrives";
      EXPECT_EQ(fs::exists(out), !deleteFile);
      if (!deleteFile) {
        EXPECT_EQ(ReadFile(out).size(), immediately ? 5000u : 4096u);
        EXPECT_TRUE(MarkedIncomplete(platform::GetFileAttributes(out), dir_));
      }
    }
  }
}

// When the wait runs out, the handler decides. Leaving terminate true kills the worker and makes
// Read return false; setting it to false ends only the wait, so Read returns true and the transfer
// goes on in the background.
TEST_F(FileTransfer, WaitTimeOutKillsOrKeepsTheWorker) {
  for (bool keep : {false, true}) {
    rec_ = Recorded();
    PipeSource src(dir_);
    http_->SetURL(src.Url());
    http_->SetWaitTimeout(200);
    int expired = 0;
    http_->OnWaitTimeoutExpired = [&](platform::TObject* sender, bool& terminate) {
      EXPECT_EQ(sender, http_.get());
      EXPECT_TRUE(terminate);
      ++expired;
      terminate = !keep;
    };
    EXPECT_EQ(http_->Read(true), keep);
    EXPECT_EQ(expired, 1);
    // The pipe has delivered nothing yet, so an event here could only come from the timeout
    // itself.
    EXPECT_TRUE(rec_.events.empty());
    if (keep) {
      // Sent after the wait has ended: that it reaches OnDone shows that the same transfer lived
      // on.
      src.Write("tail");
      src.Close();
      ASSERT_TRUE(PumpUntil([&] { return Done(); }));
      EXPECT_EQ(Events(), (Ev{"Progress", "Done"}));
      EXPECT_EQ(rec_.doneBody, "tail");
    } else {
      EXPECT_FALSE(http_->Busy());
      src.Close();
      ASSERT_TRUE(testsupport::SettleWorkers());
      EXPECT_TRUE(rec_.events.empty()) << "no event follows a killed wait";
      http_->SetURL(testsupport::FileUrl(dir_.Write("src.bin", "x")));
      EXPECT_TRUE(http_->Read(false)) << "the transfer was released";
      // This transfer has to end before the next round, whose Read would be refused while it still
      // ran.
      EXPECT_TRUE(PumpUntil([&] { return Done(); }));
    }
  }
}

TEST_F(FileTransfer, DestroyDuringATransferRaisesNothing) {
  PipeSource src(dir_);
  http_->SetURL(src.Url());
  http_->SetOutputFileName(dir_.str() + "/OUT.EXE");
  ASSERT_TRUE(http_->Read(false));
  src.Write(Pattern(100));
  // Waiting for the first block makes sure that the transfer is under way and the worker back in
  // its read when the component goes.
  ASSERT_TRUE(PumpUntil([&] { return rec_.progressBytes.size() == 1; }));
  http_.reset();  // the worker waits in its read
  src.Close();
  ASSERT_TRUE(testsupport::SettleWorkers());
  // Destruction is silent, with no Aborted. The list can still be read because it belongs to the
  // fixture and not to the component.
  EXPECT_EQ(Events(), (Ev{"Progress"}));
}

TEST_F(FileTransfer, FailingOnDoneIsReportedAndReleased) {
  http_->SetURL(testsupport::FileUrl(dir_.Write("src.bin", "abc")));
  http_->OnDone = [&](platform::TObject*, const std::string&, int, platform::TStream*) {
    rec_.events.emplace_back("Done");
    // The exception must not escape into the message pump. The component catches it and reports it
    // as AnyError after Done.
    throw std::runtime_error("handler failed");
  };
  ASSERT_TRUE(http_->Read(true));
  // Counts events and does not use Done(), which would already be satisfied by the "Done" noted
  // before the throw.
  ASSERT_TRUE(PumpUntil([&] { return rec_.events.size() >= 3; }));
  EXPECT_EQ(Events(), (Ev{"Progress", "Done", "AnyError"}));
  EXPECT_TRUE(http_->Read(true)) << "a failed handler does not block later transfers";
}

// An output-file transfer gives up its start gate before OnDone, so the handler may start the next
// one. The clean-up after the handler must then leave the new transfer alone, or it would release
// a transfer still running. Different lengths and patterns make any mix-up of the two files
// visible.
TEST_F(FileTransfer, NewTransferFromOnDoneOfAnOutputFileIsNotReleased) {
  const std::string first = Pattern(3000, 1), second = Pattern(5000, 2);
  const std::string firstUrl = testsupport::FileUrl(dir_.Write("a.bin", first));
  const std::string secondUrl = testsupport::FileUrl(dir_.Write("b.bin", second));
  http_->SetURL(firstUrl);
  http_->SetOutputFileName(dir_.str() + "/OUT1");
  int dones = 0;
  bool restarted = false;
  http_->OnProgress = {};
  http_->OnDone = [&](platform::TObject*, const std::string&, int size, platform::TStream*) {
    ++dones;
    // Only the first OnDone starts another transfer; without this check each one would start the
    // next.
    if (dones == 1) {
      EXPECT_EQ(size, 3000);
      http_->SetURL(secondUrl);
      http_->SetOutputFileName(dir_.str() + "/OUT2");
      restarted = http_->Read(false);
    }
  };
  ASSERT_TRUE(http_->Read(false));
  ASSERT_TRUE(PumpUntil([&] { return dones == 2; }));
  EXPECT_TRUE(restarted);
  EXPECT_EQ(ReadFile(dir_.path() / "OUT1"), first);
  EXPECT_EQ(ReadFile(dir_.path() / "OUT2"), second);
}

TEST(OutputFileStream, HeldBackWritesAreSeenThroughTheStreamAndReachTheFile) {
  TempDir dir;
  const std::string path = dir.str() + "/OUT.EXE";
  const std::string body = Pattern(3 * 4096 + 100);
  // Follows each write to the stream, so at the end it holds what the file must contain byte for
  // byte.
  std::string expected = body;
  {
    TWinHTTPFileStream s(path, true);
    for (size_t at = 0; at < body.size(); at += 4096) {
      // The body is 12388 bytes, so the last piece is only 100 long.
      const int64_t n = static_cast<int64_t>(std::min<size_t>(4096, body.size() - at));
      ASSERT_EQ(s.Write(body.data() + at, n), n);
    }
    // Every operation on the stream sees what was written before it.
    EXPECT_EQ(s.Size(), static_cast<int64_t>(body.size()));
    ASSERT_EQ(s.Seek(4096, platform::SeekOrigin::Beginning), 4096);
    std::string block(4096, '\0');
    ASSERT_EQ(s.Read(block.data(), 4096), 4096);
    EXPECT_EQ(block, body.substr(4096, 4096));
    // A write after a seek lands where the stream stands, after what was held.
    ASSERT_EQ(s.Seek(100, platform::SeekOrigin::Beginning), 100);
    // Written into the middle of data that is already there: the two bytes replace old ones, and
    // the size found by the next seek is unchanged.
    ASSERT_EQ(s.Write("XY", 2), 2);
    expected.replace(100, 2, "XY");
    ASSERT_EQ(s.Seek(0, platform::SeekOrigin::End), static_cast<int64_t>(body.size()));
    // A block larger than what is held back goes straight through, in order.
    const std::string large = Pattern(TWinHTTPFileStream::kWriteBehind + 5000, 3);
    // These four bytes are small enough to be held back, so they must be written out before the
    // large block, which would otherwise land in front of them.
    ASSERT_EQ(s.Write("tail", 4), 4);
    ASSERT_EQ(s.Write(large.data(), static_cast<int64_t>(large.size())), static_cast<int64_t>(large.size()));
    expected += "tail" + large;
    ASSERT_EQ(s.Write("end", 3), 3);
    expected += "end";
  }
  // Read only after the block above has closed, because the last bytes may not reach the file
  // before the stream is destroyed.
  EXPECT_EQ(ReadFile(path), expected) << "freeing the stream writes what it held back";
}
