#pragma once
// A component on the test's main thread, with every event recorded in order.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Files.h"
#include "tests/support/Settle.h"
#include "tests/support/TestSupport.h"
#include "winhttp/WinHTTP.h"

namespace componenttest {

using testsupport::PumpUntil;

struct Recorded {
  std::vector<std::string> events;  // names in the order raised
  std::vector<int> progressBytes;
  std::string doneBody;
  bool doneStreamNull = false;
  int doneFileSize = -1;
  int httpErrorCode = 0;
  std::string errorBody;
  int64_t errorStreamPos = -1;
  int connLostFileSize = -1, connLostBytesRead = -1;
  bool busyInDone = false;
  bool readInDone = true;
  std::vector<std::thread::id> threads;  // where each event ran
};

inline std::string StreamText(platform::TStream* s) {
  if (s == nullptr) return {};
  const int64_t pos = s->Position();
  s->SetPosition(0);
  std::string out(static_cast<size_t>(s->Size()), '\0');
  if (!out.empty()) s->Read(out.data(), static_cast<int64_t>(out.size()));
  s->SetPosition(pos);
  return out;
}

// Records every event of `c` into `r`.
inline void RecordAll(TWinHTTP& c, Recorded& r) {
  auto note = [&r](const char* name) {
    r.events.emplace_back(name);
    r.threads.push_back(std::this_thread::get_id());
  };
  c.OnDone = [&r, &c, note](platform::TObject* sender, const std::string&, int size, platform::TStream* s) {
    EXPECT_EQ(sender, &c);
    note("Done");
    r.doneFileSize = size;
    r.doneStreamNull = s == nullptr;
    r.doneBody = StreamText(s);
    if (s) {
      EXPECT_EQ(s->Position(), 0);
    }
    r.busyInDone = c.Busy();
    // Only a memory transfer holds its start gate during OnDone.
    if (s != nullptr) r.readInDone = c.Read(false);
  };
  c.OnProgress = [&r, note](platform::TObject*, const std::string&, int, int bytes, int, int, uint8_t, float,
                            platform::TStream*) {
    note("Progress");
    r.progressBytes.push_back(bytes);
  };
  c.OnAnyError = [note](platform::TObject*) { note("AnyError"); };
  c.OnAborted = [note](platform::TObject*) { note("Aborted"); };
  c.OnHTTPError = [&r, note](platform::TObject*, int code, platform::TStream* s) {
    note("HTTPError");
    r.httpErrorCode = code;
    r.errorBody = StreamText(s);
    r.errorStreamPos = s ? s->Position() : -1;
  };
  c.OnConnLost = [&r, note](platform::TObject*, const std::string&, int fileSize, int bytesRead,
                            platform::TStream*) {
    note("ConnLost");
    r.connLostFileSize = fileSize;
    r.connLostBytesRead = bytesRead;
  };
  c.OnHostUnreachable = [note](platform::TObject*) { note("HostUnreachable"); };
  c.OnOutputFileError = [note](platform::TObject*) { note("OutputFileError"); };
  c.OnDoneInterrupted = [note](platform::TObject*) { note("DoneInterrupted"); };
  c.OnHeaderInfo = [note](platform::TObject*, int, const std::string&, const std::string&, const std::string&,
                          const std::string&, int, const std::string&, TDateTime, TDateTime, TDateTime,
                          const std::string&, bool&) { note("HeaderInfo"); };
}

// Equal bytes; a mismatch names the sizes and the first differing offset
// instead of printing both (large, binary) texts.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " were expected, first difference at offset " << i;
}

// True when `attributes`, read from a file in `dir`, carry the incomplete
// set's temporary mark as far as that file system keeps it.
inline bool MarkedIncomplete(uint32_t attributes, const testsupport::TempDir& dir) {
  const uint32_t temporary = platform::FILE_ATTRIBUTE_TEMPORARY;
  return (attributes & temporary) ==
         (testsupport::KeptAttributes(dir, platform::FILE_ATTRIBUTE_ARCHIVE | temporary) & temporary);
}

inline std::string Pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
  return s;
}

// A component with every event recorded, for transfers against real and
// scripted servers on 127.0.0.1.
class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // A new component that records its events into a cleared rec_.
  void Fresh() {
    http_.reset();
    rec_ = Recorded();
    http_ = std::make_unique<TWinHTTP>(nullptr);
    http_->Proxy()->AccessType = winhttp::atDirect;
    RecordAll(*http_, rec_);
    http_->OnHeaderInfo = {};
  }
  // Starts and serves until an ending event arrives.
  void Run(bool wait = false) {
    ASSERT_TRUE(http_->Read(wait));
    ASSERT_TRUE(PumpUntil([&] { return Ended(); })) << ::testing::PrintToString(rec_.events);
  }
  // The events raised, without OnProgress: how the transfer ended.
  std::vector<std::string> Endings() const {
    std::vector<std::string> endings;
    for (const std::string& e : rec_.events)
      if (e != "Progress") endings.push_back(e);
    return endings;
  }
  bool Ended() const {
    for (const std::string& e : rec_.events) {
      if (e == "Done" || e == "AnyError" || e == "Aborted" || e == "DoneInterrupted") return true;
    }
    return false;
  }
  // After the ending: the transfer was released and nothing more arrives.
  void ExpectReleased() {
    const std::vector<std::string> ended = rec_.events;
    ASSERT_TRUE(testsupport::SettleWorkers());
    EXPECT_EQ(rec_.events, ended) << "nothing more arrives";
    EXPECT_TRUE(http_->Read(false)) << "the next transfer must start";
    http_->Abort(false, true);
  }
  std::string Out() const { return dir_.str() + "/OUT.EXE"; }

  testsupport::TempDir dir_;
  std::unique_ptr<TWinHTTP> http_;
  Recorded rec_;
};

}  // namespace componenttest
