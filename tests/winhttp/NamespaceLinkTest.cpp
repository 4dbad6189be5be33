// Further attempts over a real TCP path: two network namespaces of the
// test's own joined by an emulated link (20 Mbit/s, 20 ms each way), nginx
// serving a file in one, the component in the other (the test's main thread
// enters it, so the component's threads start there), and nftables in the
// server's namespace breaking the first connection at 40 % of the body: a
// reset, or a cut of the whole link longer than the receive time-out, after
// which the link is whole again. A later attempt asks for the rest with
// If-Range on a new connection; the bytes are compared. Needs root; skips
// otherwise.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "testkit/ChildProcess.h"
#include "tests/support/EmulatedLink.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;

namespace {

using testsupport::EmulatedLink;

constexpr const char* kServerAddress = EmulatedLink::kServerAddress;
constexpr int kPort = 8080;
constexpr size_t kSize = 4 * 1024 * 1024;
constexpr int kRateMbit = 20;
constexpr int kDelayMs = 20;
// Longer than the receive time-out of the cut's case, so that it ends the
// attempt under way, and the next one finds the link still cut for a while.
constexpr int kCutSeconds = 4;

bool Sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string In(const std::string& ns, const std::string& command) {
  return EmulatedLink::In(ns, command);
}

// The calling thread in the namespace `ns` for the object's life; threads it
// starts meanwhile are there too.
class InNamespace {
 public:
  explicit InNamespace(const std::string& ns) {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }
  ~InNamespace() {
    if (home_ >= 0) {
      if (ok_) ::setns(home_, CLONE_NEWNET);
      ::close(home_);
    }
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool Ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// The first connection to the server is remembered in a set of one; past
// `bound` bytes sent to the client it breaks. A reset answers the client's
// next packet (so the reset reaches the client); every later connection
// finds the set full and passes. A cut drops every packet the server sends
// to the client, on any connection, for `cutSeconds` (once: `cut` holds the
// client until its time-out, `fired` keeps it from coming back), and then
// the link is whole again.
std::string BreakFirstConnection(size_t bound, bool reset, int cutSeconds) {
  const std::string port = std::to_string(kPort), past = " ct reply bytes > " + std::to_string(bound);
  const std::string first = "ip daddr . tcp dport @first" + past;
  return "table inet upd {\n"
         "  set first { type ipv4_addr . inet_service; size 1; }\n"
         "  set cut { type ipv4_addr; flags timeout; }\n"
         "  set fired { type ipv4_addr; size 1; }\n"
         "  chain in { type filter hook input priority 0; policy accept;\n"
         "    tcp dport " +
         port + " ct state new add @first { ip saddr . tcp sport }\n" +
         (reset ? "    ip saddr . tcp sport @first" + past + " counter reject with tcp reset\n" : "") +
         "  }\n"
         "  chain out { type filter hook output priority 0; policy accept;\n" +
         (reset ? ""
                : "    " + first + " ip daddr != @fired add @cut { ip daddr timeout " +
                      std::to_string(cutSeconds) +
                      "s } add @fired { ip daddr } counter\n    ip daddr @cut drop\n") +
         "  }\n}\n";
}

class NamespaceLink : public TransferFixture {};

}  // namespace

TEST_F(NamespaceLink, ACutConnectionIsResumedToTheWholeBody) {
  if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
  for (const char* tool : {"ip", "nft", "vde_switch", "wirefilter"})
    if (!Sh(std::string("command -v ") + tool + " >/dev/null"))
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
  if (!std::filesystem::exists(testsupport::NginxProgram())) GTEST_SKIP() << "nginx is not installed";

  struct Case {
    std::string name;
    bool reset;
    int receiveTimeout;  // ms
  };
  const Case cases[] = {
      {"a reset at 40 %", true, 5000},
      {"a cut at 40 %, longer than the receive time-out, then the link whole again", false, 1500},
  };
  testsupport::TempDir docs("upd-nl-docs"), work("upd-nl-work");
  const std::string body = Pattern(kSize);
  docs.Write("installer.exe", body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedLink n("nl", work.str(), kRateMbit, kDelayMs);
    ASSERT_TRUE(n.Ok()) << "the namespaces could not be made:\n"
                        << testsupport::ReadFile(work.path() / "link.log");
    std::filesystem::remove(work.path() / "access.log");
    // An access log of each answer's status, range and If-Range.
    auto nginx = n.StartNginx(docs.str(), work.str(), kPort,
                              "  log_format answers '$status \"$http_range\" \"$http_if_range\"';\n"
                              "  access_log " +
                                  work.str() + "/access.log answers;\n");
    ASSERT_TRUE(nginx != nullptr);
    // The rules once nginx listens, so that the first connection is the download's.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          return Sh(In(n.server, "ss -ltnH 'sport = :" + std::to_string(kPort) + "'") + " | grep -q .");
        },
        std::chrono::seconds(10)))
        << testsupport::ReadFile(work.path() / "error.log");
    const std::string rules =
        work.Write("rules.nft", BreakFirstConnection(kSize * 2 / 5, c.reset, kCutSeconds));
    ASSERT_TRUE(Sh(In(n.server, "nft -f " + rules)));
    {
      InNamespace inside(n.client);
      ASSERT_TRUE(inside.Ok());
      Fresh();
      http_->SetURL(std::string("http://") + kServerAddress + ":" + std::to_string(kPort) + "/installer.exe");
      http_->SetRetryCount(4);
      http_->SetRetryMaxDelay(2000);
      http_->Timeouts()->ReceiveTimeout = c.receiveTimeout;
      ASSERT_TRUE(http_->Read(false));
      ASSERT_TRUE(PumpUntil([&] { return Ended(); }, std::chrono::seconds(60)))
          << ::testing::PrintToString(rec_.events);
      EXPECT_EQ(Endings(), (std::vector<std::string>{"Done"}));
      EXPECT_TRUE(SameBytes(rec_.doneBody, body));
      http_.reset();
    }
    Sh(In(n.server, "nft list table inet upd") + " > " + work.str() + "/counters 2>&1");
    const std::string counters = testsupport::ReadFile(work.path() / "counters");
    EXPECT_EQ(counters.find("packets 0 "), std::string::npos) << "the rule never fired:\n" << counters;
    nginx.reset();
    // The last answer is the rest of the body, asked for with If-Range.
    const std::string log = testsupport::ReadFile(work.path() / "access.log");
    EXPECT_NE(log.find("206 \"bytes="), std::string::npos) << log;
    EXPECT_EQ(log.find("\"-\"\n", log.find("206 ")), std::string::npos) << "a 206 without If-Range:\n" << log;
  }
}
