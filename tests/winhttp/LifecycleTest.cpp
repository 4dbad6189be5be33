// The life of a transfer at the moments that matter: a stop right after the
// start, a kill while the worker's call waits to be served, a stop while the
// peer stalls, and the state one transfer leaves for the next.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "platform/MainThreadQueue.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/Settle.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;
using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::ReadFile;
using testsupport::ScopedScheduleHook;
using testsupport::ScriptedHttpServer;
using testsupport::SettleWorkers;
using testsupport::TempDir;
using Ev = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    http_ = std::make_unique<TWinHTTP>(nullptr);
    http_->Proxy()->AccessType = winhttp::atDirect;
    RecordAll(*http_, rec_);
    http_->OnHeaderInfo = {};
  }
  bool Ended() const {
    for (const std::string& e : rec_.events)
      if (e == "Done" || e == "AnyError" || e == "Aborted" || e == "DoneInterrupted") return true;
    return false;
  }
  // Serves until the ending, then until every call of the worker was served.
  Ev Finish() {
    EXPECT_TRUE(PumpUntil([&] { return Ended(); })) << ::testing::PrintToString(rec_.events);
    EXPECT_TRUE(SettleWorkers());
    return rec_.events;
  }
  std::string Out() const { return dir_.str() + "/OUT.EXE"; }

  TempDir dir_;
  std::unique_ptr<TWinHTTP> http_;
  Recorded rec_;
};

// The worker begins late: the stop is asked before its first step.
void LateStart(platform::SchedulePoint p) {
  if (p == platform::SchedulePoint::ThreadStart) std::this_thread::sleep_for(20ms);
}

}  // namespace

TEST_F(Lifecycle, StopAskedRightAfterReadEndsWithOneAbortedAndTheNextReadStarts) {
  ScopedScheduleHook late(&LateStart);
  const std::string src = testsupport::FileUrl(dir_.Write("src.bin", Pattern(10000)));
  for (bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "into the output file" : "into memory");
    rec_ = Recorded();
    http_->SetURL(src);
    http_->SetOutputFileName(toFile ? Out() : "");
    ASSERT_TRUE(http_->Read(false));
    EXPECT_TRUE(http_->Busy()) << "the transfer is the worker's from the moment Read returns";
    http_->Abort(false, false);
    EXPECT_EQ(Finish(), (Ev{"Aborted"}));

    rec_ = Recorded();
    ASSERT_TRUE(http_->Read(false)) << "the stopped transfer was released";
    EXPECT_EQ(Finish(), (Ev{"Progress", "Progress", "Progress", "Done"}));
  }
}

// Killed while its call (a progress or the completion) waits to be served:
// the wait for the killed thread serves calls, and must not serve that one.
TEST_F(Lifecycle, ImmediateStopWhileTheWorkersCallWaitsRaisesOnlyAborted) {
  http_->SetURL(testsupport::FileUrl(dir_.Write("src.bin", "abc")));
  for (bool progress : {true, false}) {
    if (!progress) http_->OnProgress = {};
    for (int round = 0; round < 10; ++round) {
      rec_ = Recorded();
      ASSERT_TRUE(http_->Read(false));
      ASSERT_TRUE(testsupport::WaitUntil([] { return platform::MainThreadQueue::Pending(); }));
      http_->Abort(false, true);
      EXPECT_EQ(rec_.events, (Ev{"Aborted"})) << "round " << round;
      ASSERT_TRUE(SettleWorkers());
      EXPECT_EQ(rec_.events, (Ev{"Aborted"})) << "round " << round;
    }
  }
}

// A stop while the peer stalls is heard at once, not after the receive
// time-out (60 s here), and ends as a stop.
TEST_F(Lifecycle, PoliteStopDuringAStallEndsAsAStopAtOnce) {
  ScriptedHttpServer server([](const HttpRequestRecord& r) {
    if (r.target == "/head") return HttpReply::Raw("").EndWith(HttpReply::End::Stall);
    return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n")
        .Then(Pattern(5000))
        .EndWith(HttpReply::End::Stall);
  });
  struct Case {
    const char* name;
    std::string url;
    Ev events;
  };
  testsupport::PipeSource pipe(dir_);
  const Case cases[] = {
      // One full block, then a read that holds the rest of what came and waits to fill its block.
      {"stall in the body", server.Url("/body"), {"Progress", "Aborted"}},
      {"stall before the head", server.Url("/head"), {"Aborted"}},
      {"stall of a local pipe", pipe.Url(), {"Progress", "Aborted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = Recorded();
    http_->SetURL(c.url);
    std::future<void> fed;
    if (c.url.rfind("file:", 0) == 0)  // the write waits for the worker to open its end
      fed = std::async(std::launch::async, [&] { pipe.Write(Pattern(100)); });
    const size_t requests = server.Requests().size();
    ASSERT_TRUE(http_->Read(false));
    if (c.events.size() > 1)
      ASSERT_TRUE(PumpUntil([&] { return rec_.progressBytes.size() == c.events.size() - 1; }));
    else
      ASSERT_TRUE(server.WaitForRequests(requests + 1));
    const auto asked = std::chrono::steady_clock::now();
    http_->Abort(false, false);
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 10s)) << "the stop waits for the stalled peer";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    ASSERT_TRUE(SettleWorkers());
    EXPECT_EQ(rec_.events, c.events);
    if (fed.valid()) {
      fed.wait();
      pipe.Close();
    }
  }
}

// A resume whose first block differs restarts from 0; that restart's send
// fails. Nothing of that transfer may steer the following ones.
TEST_F(Lifecycle, FailedRestartLeavesNothingForTheNextTransfers) {
  const std::string held = Pattern(10000, 1), remote = Pattern(10000, 2);
  std::atomic<int> n{0};
  ScriptedHttpServer server([&](const HttpRequestRecord&) {
    switch (++n) {
      case 1:  // the resume: a first block that differs from the file
        return HttpReply::Text(206, remote.substr(4096), "Content-Range: bytes 4096-9999/10000\r\n")
            .EndWith(HttpReply::End::Close);
      case 2:  // the restart from 0, on a fresh connection (not retried): no answer
        return HttpReply::Raw("").EndWith(HttpReply::End::Reset);
      case 3:
        return HttpReply::Text(404, "missing");
      case 4:
        return HttpReply::Text(200, "hello");
      default:
        return HttpReply::Text(206, "llo", "Content-Range: bytes 2-4/5\r\n");
    }
  });
  std::ofstream(Out(), std::ios::binary) << held;
  http_->SetURL(server.Url("/f.bin"));
  http_->SetOutputFileName(Out());
  ASSERT_TRUE(http_->ReadRange(4096, 0, false));
  EXPECT_EQ(Finish(), (Ev{"HostUnreachable", "AnyError"}));

  rec_ = Recorded();
  ASSERT_TRUE(http_->Read(false));
  EXPECT_EQ(Finish(), (Ev{"Progress", "HTTPError", "AnyError"}));
  EXPECT_TRUE(fs::exists(Out())) << "nothing was written to the file in that transfer";

  http_->SetOutputFileName("");
  rec_ = Recorded();
  ASSERT_TRUE(http_->Read(false));
  EXPECT_EQ(Finish(), (Ev{"Progress", "Done"}));
  EXPECT_FALSE(rec_.doneStreamNull);
  EXPECT_EQ(rec_.doneBody, "hello");

  rec_ = Recorded();
  ASSERT_TRUE(http_->ReadRange(2, 0, false));
  EXPECT_EQ(Finish(), (Ev{"Progress", "Done"}));
  EXPECT_EQ(rec_.doneBody, "llo");
  EXPECT_EQ(rec_.doneFileSize, 5);
  ASSERT_EQ(server.Requests().size(), 5u) << "a resume into memory is not verified against a file";
  EXPECT_EQ(server.Requests()[4].Header("Range"), "bytes=2-");
}
