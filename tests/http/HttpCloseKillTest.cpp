// Close from another thread and kill of the calling thread wake blocked sends
// and reads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/ErrorCodes.h"
#include "platform/Http.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"
#include "tests/http/HttpTestClient.h"
#if !defined(_WIN32)
#include "tests/http/SlowLookup.h"
#endif
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using namespace testsupport;
using httptest::Open;

namespace {

// Answers with a head and `part` of the body, then stalls.
HttpReply StallAfter(const std::string& part) {
  return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n")
      .Then(part)
      .EndWith(HttpReply::End::Stall);
}

// The outcome of a blocking call on a worker thread.
struct Outcome {
  bool result = true;
  uint32_t error = 0;
  bool killed = false;
};

// Sends on a worker thread whose KillSwitch is `ks`; then reads `reads` times.
std::thread Worker(HttpRequest& request, KillSwitch* ks, int reads, std::atomic<bool>& inLastRead,
                   Outcome& out) {
  return std::thread([&request, ks, reads, &inLastRead, &out] {
    SetCurrentKillSwitch(ks);
    try {
      out.result = request.Send();
      char buf[4096];
      size_t n = 0;
      for (int i = 0; i < reads && out.result; ++i) {
        if (i == reads - 1) inLastRead = true;
        out.result = request.Read(buf, sizeof buf, n);
      }
      out.error = GetLastError();
    } catch (const ThreadKilled&) {
      out.killed = true;
    }
    SetCurrentKillSwitch(nullptr);
  });
}

// Lets a worker that is about to block get into its wait. The outcome does not
// hinge on it: a close or kill that comes first fails the call just the same.
void LetItBlock() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

// Every way out of a blocked call, at each place a call blocks. A close or a
// polite stop fails the call (kErrorCancelled; a read woken before its wait began
// finds the handle closed: kErrorBadHandle); a kill unwinds the thread, and the request
// is dead from then on, also for other threads. A call that slept through
// would end in kErrorTimedOut a minute later.
enum class Way { CloseRequest, CloseSession, DestroyOwner, Interrupt, Kill };
const char* NameOf(Way w) {
  constexpr const char* kNames[] = {"close the request", "close the session", "destroy the owner",
                                    "stop politely", "kill"};
  return kNames[static_cast<int>(w)];
}

void TakeWayOut(Way way, httptest::Client& c, std::unique_ptr<HttpRequest>& owner, KillSwitch& ks) {
  switch (way) {
    case Way::CloseRequest:
      owner->Close();
      break;
    case Way::CloseSession:
      c.session.Close();
      break;
    case Way::DestroyOwner:
      owner.reset();  // the call under way keeps what it works on
      break;
    case Way::Interrupt:
      ks.Interrupt();
      break;
    case Way::Kill:
      ks.Kill();
      break;
  }
}

// Where a call blocks: in the send, or in a read whose block is still empty
// or already holds the first bytes of the body (a read waits to fill it).
enum class Where { Send, EmptyRead, PartlyFilledRead };
const char* NameOf(Where w) {
  constexpr const char* kNames[] = {"send", "read of an empty block", "read of a partly filled block"};
  return kNames[static_cast<int>(w)];
}

TEST(HttpCloseKill, EveryWayOutWakesABlockedSendOrRead) {
  for (Where where : {Where::Send, Where::EmptyRead, Where::PartlyFilledRead}) {
    const bool inRead = where != Where::Send;
    for (Way way : {Way::CloseRequest, Way::CloseSession, Way::DestroyOwner, Way::Interrupt, Way::Kill}) {
      SCOPED_TRACE(std::string(NameOf(where)) + ": " + NameOf(way));
      ScriptedHttpServer server({where == Where::Send ? HttpReply::Raw("").EndWith(HttpReply::End::Stall)
                                 : where == Where::EmptyRead ? StallAfter("")
                                                             : StallAfter("part")});
      auto c = Open(server.Port());
      auto owner = std::make_unique<HttpRequest>(std::move(c.request));
      KillSwitch ks;
      std::atomic<bool> inLastRead{false};
      Outcome out;
      std::thread t = Worker(*owner, &ks, inRead ? 1 : 0, inLastRead, out);
      if (inRead) {
        ASSERT_TRUE(WaitUntil([&] { return inLastRead.load(); }));
        LetItBlock();
      } else {
        ASSERT_TRUE(server.WaitForRequests(1));  // the send is out and waits for an answer
      }
      TakeWayOut(way, c, owner, ks);
      t.join();
      EXPECT_EQ(out.killed, way == Way::Kill);
      if (way == Way::Kill) {  // dead from then on, also for other threads
        char buf[8];
        size_t n = 0;
        if (inRead)
          EXPECT_FALSE(owner->Read(buf, sizeof buf, n));
        else
          EXPECT_FALSE(owner->Query(HttpInfo::StatusCode));
        continue;
      }
      // A read that held bytes fails all the same: nobody waits for them.
      EXPECT_FALSE(out.result);
      EXPECT_TRUE(out.error == kErrorCancelled || (inRead && out.error == kErrorBadHandle)) << out.error;
    }
  }
}

// The slow lookup takes the place of the C library's resolver: Linux only.
#if !defined(_WIN32)
TEST(HttpCloseKill, ANameLookupUnderWayHoldsNoWayOut) {
  // The lookup would hang for 20 s; each way out must take a moment.
  for (Way way : {Way::CloseRequest, Way::CloseSession, Way::DestroyOwner, Way::Interrupt, Way::Kill}) {
    SCOPED_TRACE(NameOf(way));
    httptest::SlowLookup slow;
    httptest::Client c;
    c.session = HttpSession::Open({"UpdTest/1.0", HttpAccess::Direct, "", "", 0});
    c.connection = c.session.Connect(httptest::kSlowHost, 80, "", "", 0);
    auto owner = std::make_unique<HttpRequest>(c.connection.OpenRequest(HttpRequestParams{}));
    KillSwitch ks;
    std::atomic<bool> unused{false};
    Outcome out;
    std::thread t = Worker(*owner, &ks, 0, unused, out);
    EXPECT_TRUE(slow.WaitUntilAsked());
    const auto start = std::chrono::steady_clock::now();
    TakeWayOut(way, c, owner, ks);
    t.join();
    owner.reset();
    c = httptest::Client();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(out.killed, way == Way::Kill);
    if (way != Way::Kill) {
      EXPECT_FALSE(out.result);
      EXPECT_EQ(out.error, kErrorCancelled);
    }
  }
}
#endif
