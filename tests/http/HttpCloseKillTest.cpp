// Close from another thread and kill of the calling thread wake blocked sends
// and reads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "platform/Http.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"
#include "tests/http/HttpTestClient.h"
#include "tests/http/SlowLookup.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using namespace testsupport;
using httptest::Open;

namespace {

// Answers with a head and a few bytes, then stalls.
HttpReply StallAfterAPart() {
  return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n")
      .Then("part")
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

TEST(HttpCloseKill, CloseWakesABlockedSend) {
  ScriptedHttpServer server({HttpReply::Raw("").EndWith(HttpReply::End::Stall)});
  auto c = Open(server.Port());
  std::atomic<bool> unused{false};
  Outcome out;
  std::thread t = Worker(c.request, nullptr, 0, unused, out);
  ASSERT_TRUE(server.WaitForRequests(1));  // the send is out and waits for an answer
  c.request.Close();
  t.join();
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.error, static_cast<uint32_t>(ECANCELED));
}

TEST(HttpCloseKill, DestroyingTheOwnerWakesABlockedSend) {
  ScriptedHttpServer server({HttpReply::Raw("").EndWith(HttpReply::End::Stall)});
  auto c = Open(server.Port());
  auto owner = std::make_unique<HttpRequest>(std::move(c.request));
  std::atomic<bool> unused{false};
  Outcome out;
  std::thread t = Worker(*owner, nullptr, 0, unused, out);
  ASSERT_TRUE(server.WaitForRequests(1));
  owner.reset();  // the send under way keeps what it works on
  t.join();
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.error, static_cast<uint32_t>(ECANCELED));
}

TEST(HttpCloseKill, ClosingTheSessionWakesItsRequests) {
  ScriptedHttpServer server({HttpReply::Raw("").EndWith(HttpReply::End::Stall)});
  auto c = Open(server.Port());
  std::atomic<bool> unused{false};
  Outcome out;
  std::thread t = Worker(c.request, nullptr, 0, unused, out);
  ASSERT_TRUE(server.WaitForRequests(1));
  c.session.Close();
  t.join();
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.error, static_cast<uint32_t>(ECANCELED));
}

TEST(HttpCloseKill, CloseWakesABlockedRead) {
  ScriptedHttpServer server({StallAfterAPart()});
  auto c = Open(server.Port());
  std::atomic<bool> inLastRead{false};
  Outcome out;
  std::thread t = Worker(c.request, nullptr, 2, inLastRead, out);  // the second read blocks
  ASSERT_TRUE(WaitUntil([&] { return inLastRead.load(); }));
  LetItBlock();
  c.request.Close();
  t.join();
  EXPECT_FALSE(out.result);
  // Woken in its wait (or, on a very slow machine, refused at its start);
  // a read that slept through the close would end in ETIMEDOUT a minute later.
  EXPECT_TRUE(out.error == ECANCELED || out.error == EBADF) << out.error;
}

TEST(HttpCloseKill, KillUnwindsABlockedSend) {
  ScriptedHttpServer server({HttpReply::Raw("").EndWith(HttpReply::End::Stall)});
  auto c = Open(server.Port());
  KillSwitch ks;
  std::atomic<bool> unused{false};
  Outcome out;
  std::thread t = Worker(c.request, &ks, 0, unused, out);
  ASSERT_TRUE(server.WaitForRequests(1));
  ks.Kill();
  t.join();
  EXPECT_TRUE(out.killed);
  // The request is dead from then on, also for other threads.
  EXPECT_FALSE(c.request.Query(HttpInfo::StatusCode));
}

TEST(HttpCloseKill, KillUnwindsABlockedRead) {
  ScriptedHttpServer server({StallAfterAPart()});
  auto c = Open(server.Port());
  KillSwitch ks;
  std::atomic<bool> inLastRead{false};
  Outcome out;
  std::thread t = Worker(c.request, &ks, 2, inLastRead, out);
  ASSERT_TRUE(WaitUntil([&] { return inLastRead.load(); }));
  LetItBlock();
  ks.Kill();
  t.join();
  EXPECT_TRUE(out.killed);
  size_t n = 0;
  char buf[8];
  EXPECT_FALSE(c.request.Read(buf, sizeof buf, n));
}

TEST(HttpCloseKill, ANameLookupUnderWayHoldsNoCloseKillOrDestruction) {
  // The lookup would hang for 20 s; each way out must take a moment.
  enum class Way { Close, Kill, Destroy };
  for (Way way : {Way::Close, Way::Kill, Way::Destroy}) {
    SCOPED_TRACE(static_cast<int>(way));
    httptest::SlowLookup slow;
    auto session = HttpSession::Open({"UpdTest/1.0", HttpAccess::Direct, "", "", 0});
    auto connection = session.Connect(httptest::kSlowHost, 80, "", "", 0);
    auto owner = std::make_unique<HttpRequest>(connection.OpenRequest(HttpRequestParams{}));
    KillSwitch ks;
    std::atomic<bool> unused{false};
    Outcome out;
    std::thread t = Worker(*owner, &ks, 0, unused, out);
    const bool asked = slow.WaitUntilAsked();
    EXPECT_TRUE(asked);
    const auto start = std::chrono::steady_clock::now();
    if (way == Way::Close) owner->Close();
    if (way == Way::Kill) ks.Kill();
    if (way == Way::Destroy) owner.reset();
    t.join();
    owner.reset();
    connection = HttpConnection();
    session = HttpSession();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(out.killed, way == Way::Kill);
    if (way != Way::Kill) {
      EXPECT_FALSE(out.result);
      EXPECT_EQ(out.error, static_cast<uint32_t>(ECANCELED));
    }
  }
}
