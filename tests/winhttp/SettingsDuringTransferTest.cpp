// Settings changed while a transfer runs: the transfer goes on with the
// settings it started with, and the next one takes the new ones. Handlers run
// on the main thread while the worker waits, so they may change anything,
// the settings objects included (a setter puts a new object in place and
// frees the old one).
#include <gtest/gtest.h>

#include <functional>

#include "platform/Http.h"
#include "testkit/LoopbackSocket.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/Settle.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::ReadFile;
using testsupport::ScriptedHttpServer;
using Ev = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class SettingsDuringTransfer : public TransferFixture {
 protected:
  std::string A() const { return dir_.str() + "/A.BIN"; }
  std::string B() const { return dir_.str() + "/B.BIN"; }
};

// Every setting the worker reads, changed at once; the next transfer goes
// through `proxyPort` to `url` and writes B.
void ChangeEverySetting(TWinHTTP& h, const std::string& url, int proxyPort, const std::string& out,
                        uint32_t& flagsSeen) {
  h.SetURL(url);
  h.SetUsername("nu");
  h.SetPassword("npw");
  h.SetAgent("Next Agent");
  h.SetAcceptTypes("application/x-next");
  h.SetReferer("http://referrer.test/next");
  h.SetAddHeaders({"X-Next: 1"});
  h.SetPOSTData("n=1");
  h.SetRequestMethod(winhttp::rmPOST);
  h.SetCacheOptions(winhttp::TCacheOptions{winhttp::coAlwaysReload, winhttp::coPragmaNoCache});
  h.SetInternetOptions(winhttp::TInternetOptions{winhttp::ioNoCookies});
  auto proxy = std::make_unique<TWinHTTPProxy>();
  proxy->AccessType = winhttp::atUseProxy;
  proxy->ProxyServer = "127.0.0.1";
  proxy->ProxyPort = proxyPort;
  proxy->ProxyBypass = "";
  h.SetProxy(std::move(proxy));
  auto range = std::make_unique<TWinHTTPRange>();
  range->EndRange = 999;
  h.SetRange(std::move(range));
  auto timeouts = std::make_unique<TWinHTTPTimeouts>();
  timeouts->ConnectTimeout = timeouts->ReceiveTimeout = timeouts->SendTimeout = 20000;
  h.SetTimeouts(std::move(timeouts));
  h.SetOutputFileName(out);
  auto attributes = std::make_unique<TWinHTTPOutputFileAttributes>();
  attributes->SetComplete({winhttp::atrArchive, winhttp::atrHidden});
  h.SetOutputFileAttributes(std::move(attributes));
  h.SetTransferBufferSize(1000);
  h.SetShowGoOnlineMessage(true);
  h.SetWorkOffline(true);
  h.OnBeforeSendRequest = [&flagsSeen](platform::TObject*, void* request) {
    flagsSeen = static_cast<platform::HttpRequest*>(request)->OpenFlags();
  };
}

// The counts of OnProgress rise by at most `block` bytes at a time to `total`.
bool InBlocksOf(int block, const std::vector<int>& counts, int total) {
  int last = 0;
  for (int n : counts) {
    if (n <= last || n - last > block) return false;
    last = n;
  }
  return last == total;
}

}  // namespace

// The transfer under way reads its own settings to its end: the output file
// it opens, the attributes it gives that file, the proxy credentials it
// sends. A handler that puts new settings objects in place while the
// transfer holds the old ones must not pull them from under it.
TEST_F(SettingsDuringTransfer, EverySettingChangedInAHandlerIsForTheNextTransfer) {
  const std::string body = Pattern(20000), nextBody = Pattern(3000, 9);
  enum Moment { kHeaderInfo, kProgress, kProxyAuthentication };
  struct Case {
    const char* name;
    Moment moment;
  };
  for (const Case& c : {Case{"OnHeaderInfo", kHeaderInfo}, Case{"OnProgress", kProgress},
                        Case{"OnProxyAuthenticationRequest", kProxyAuthentication}}) {
    SCOPED_TRACE(c.name);
    // The first transfer's server; for the proxy moment it is the proxy too.
    ScriptedHttpServer first([&](const HttpRequestRecord& r) {
      if (c.moment == kProxyAuthentication && !r.HasHeader("Proxy-Authorization"))
        return HttpReply::Text(407, "who?", "Proxy-Authenticate: Basic realm=\"p\"\r\n");
      return HttpReply::Text(200, body);
    });
    // The next transfer's proxy, which wants the user's credentials.
    ScriptedHttpServer next([&](const HttpRequestRecord& r) {
      if (!r.HasHeader("Authorization"))
        return HttpReply::Text(401, "who?", "WWW-Authenticate: Basic realm=\"n\"\r\n");
      return HttpReply::Text(200, nextBody);
    });
    http_ = std::make_unique<TWinHTTP>(nullptr);
    rec_ = Recorded();
    RecordAll(*http_, rec_);
    http_->OnHeaderInfo = {};
    fs::remove(A());
    fs::remove(B());
    http_->SetURL(first.Url("/first"));
    http_->SetOutputFileName(A());
    if (c.moment == kProxyAuthentication) {
      http_->Proxy()->AccessType = winhttp::atUseProxy;
      http_->Proxy()->ProxyServer = "127.0.0.1";
      http_->Proxy()->ProxyPort = first.Port();
      http_->Proxy()->ProxyBypass = "";
    } else {
      http_->Proxy()->AccessType = winhttp::atDirect;
    }
    uint32_t flagsSeen = 0;
    bool changed = false;
    // Nothing listens there: only the proxy reaches it. (A connection to a
    // host the process reached before may be taken again, proxy or not.)
    const std::string nextUrl = "http://127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort()) + "/next";
    auto change = [&] {
      if (changed) return;
      changed = true;
      ChangeEverySetting(*http_, nextUrl, next.Port(), B(), flagsSeen);
    };
    if (c.moment == kHeaderInfo)
      http_->OnHeaderInfo = [&](platform::TObject*, int, const std::string&, const std::string&,
                                const std::string&, const std::string&, int, const std::string&, TDateTime,
                                TDateTime, TDateTime, const std::string&, bool&) { change(); };
    if (c.moment == kProgress) {
      http_->OnProgress = [&](platform::TObject*, const std::string&, int, int bytes, int, int, uint8_t,
                              float, platform::TStream*) {
        rec_.progressBytes.push_back(bytes);
        change();
      };
    }
    if (c.moment == kProxyAuthentication)
      http_->OnProxyAuthenticationRequest = [&](platform::TObject*, std::string& user, std::string& password,
                                                bool& again) {
        change();  // frees the Proxy object the credentials were handed from
        user = "pu";
        password = "ppw";
        again = true;
      };

    // This transfer: as it started.
    Run();
    ASSERT_TRUE(testsupport::SettleWorkers());
    EXPECT_EQ(Endings(), (Ev{"Done"}));
    EXPECT_TRUE(SameBytes(ReadFile(A()), body));
    EXPECT_EQ(platform::GetFileAttributes(A()), platform::FILE_ATTRIBUTE_ARCHIVE) << "its own Complete set";
    EXPECT_FALSE(fs::exists(B()));
    if (c.moment == kProgress) {
      EXPECT_TRUE(InBlocksOf(4096, rec_.progressBytes, 20000))
          << ::testing::PrintToString(rec_.progressBytes);
    }
    EXPECT_TRUE(next.Requests().empty());
    const auto firstRequests = first.Requests();
    // Through the proxy: its 407, then the answer (WinInet may ask once more
    // before it sends the credentials it was given).
    if (c.moment == kProxyAuthentication) {
      ASSERT_GE(firstRequests.size(), 2u);
      EXPECT_FALSE(firstRequests.front().HasHeader("Proxy-Authorization"));
    } else {
      ASSERT_EQ(firstRequests.size(), 1u);
    }
    EXPECT_EQ(firstRequests.back().method, "GET");
    EXPECT_FALSE(firstRequests.back().HasHeader("X-Next"));
    if (c.moment == kProxyAuthentication) {
      EXPECT_EQ(firstRequests.back().Header("Proxy-Authorization"), "Basic " + testsupport::Base64("pu:ppw"));
      EXPECT_EQ(http_->Proxy()->ProxyUsername, "pu") << "the answer lands in the component's Proxy object";
    }

    // The next transfer: every new setting, offline first.
    rec_ = Recorded();
    Run();
    EXPECT_EQ(Endings(), (Ev{"HostUnreachable", "AnyError"}));
    EXPECT_TRUE(next.Requests().empty()) << "an offline session sends nothing";
    http_->SetWorkOffline(false);
    http_->OnProgress = [&](platform::TObject*, const std::string&, int, int bytes, int, int, uint8_t, float,
                            platform::TStream*) { rec_.progressBytes.push_back(bytes); };
    rec_ = Recorded();
    Run();
    ASSERT_TRUE(testsupport::SettleWorkers());
    EXPECT_EQ(Endings(), (Ev{"Done"}));
    EXPECT_TRUE(InBlocksOf(1000, rec_.progressBytes, 3000)) << ::testing::PrintToString(rec_.progressBytes);
    EXPECT_TRUE(SameBytes(ReadFile(B()), nextBody));
    EXPECT_EQ(platform::GetFileAttributes(B()),
              testsupport::KeptAttributes(
                  dir_, platform::FILE_ATTRIBUTE_ARCHIVE | platform::FILE_ATTRIBUTE_HIDDEN));
    using F = platform::HttpOpen;
    EXPECT_EQ(flagsSeen, F::kReload | F::kPragmaNoCache | F::kNoCookies);
    const auto reqs = next.Requests();
    ASSERT_EQ(reqs.size(), 2u) << "the proxy's 401, then the user's credentials";
    const HttpRequestRecord& r = reqs.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, nextUrl);
    EXPECT_EQ(r.body, "n=1");
    EXPECT_EQ(r.Header("Authorization"), "Basic " + testsupport::Base64("nu:npw"));
    EXPECT_EQ(r.Header("User-Agent"), "Next Agent");
    EXPECT_EQ(r.Header("Accept"), "application/x-next");
    EXPECT_EQ(r.Header("Referer"), "http://referrer.test/next");
    EXPECT_EQ(r.Header("X-Next"), "1");
    EXPECT_EQ(r.Header("Range"), "bytes=0-999");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    http_.reset();
  }
}

// A stop asked from a handler deletes the file of the transfer it stops, not
// the file a setter named meanwhile.
TEST_F(SettingsDuringTransfer, AStopDeletesTheFileOfItsOwnTransfer) {
  ScriptedHttpServer server({HttpReply::Text(200, Pattern(20000))});
  dir_.Write("B.BIN", "kept");
  http_->SetURL(server.Url("/a"));
  http_->SetOutputFileName(A());
  http_->OnProgress = [&](platform::TObject*, const std::string&, int, int, int, int, uint8_t, float,
                          platform::TStream*) {
    rec_.events.emplace_back("Progress");
    http_->SetOutputFileName(B());
    http_->Abort(true, false);
  };
  Run();
  ASSERT_TRUE(testsupport::SettleWorkers());
  EXPECT_EQ(rec_.events, (Ev{"Progress", "Aborted"}));
  EXPECT_FALSE(fs::exists(A())) << "the stopped transfer's file";
  EXPECT_EQ(ReadFile(B()), "kept");
}

// OnDone of an output file may start the next transfer; the texts it was
// handed stay its own while that transfer's worker runs.
TEST_F(SettingsDuringTransfer, OnDoneKeepsItsTextsWhileItStartsTheNextTransfer) {
  ScriptedHttpServer server([](const HttpRequestRecord& r) {
    return r.target == "/first" ? HttpReply::Text(200, "one", "Content-Type: application/x-first-of-two\r\n")
                                : HttpReply::Text(200, "two", "Content-Type: text/x-second\r\n");
  });
  http_->OnProgress = {};
  http_->SetURL(server.Url("/first"));
  http_->SetOutputFileName(A());
  std::vector<std::string> types;
  bool nextStarted = false, nextSent = false;
  http_->OnDone = [&](platform::TObject*, const std::string& contentType, int, platform::TStream*) {
    rec_.events.emplace_back("Done");
    if (types.empty()) {
      http_->SetURL(server.Url("/second"));
      http_->SetOutputFileName(B());
      nextStarted = http_->Read(false);
      // The next worker has begun its transfer once its request is in.
      nextSent = server.WaitForRequests(2);
    }
    types.push_back(contentType);
  };
  ASSERT_TRUE(http_->Read(false));
  ASSERT_TRUE(PumpUntil([&] { return types.size() == 2; }));
  EXPECT_TRUE(nextStarted);
  EXPECT_TRUE(nextSent);
  EXPECT_EQ(types, (std::vector<std::string>{"application/x-first-of-two", "text/x-second"}));
  EXPECT_EQ(ReadFile(A()), "one");
  EXPECT_EQ(ReadFile(B()), "two");
}

// Setters called while the worker works, outside any handler (no call into
// the main thread orders them): the worker never reads the properties, so
// nothing of this reaches the transfer under way.
TEST_F(SettingsDuringTransfer, SettersWhileTheWorkerRunsAreForTheNextTransfer) {
  using namespace std::chrono_literals;
  const std::string body = Pattern(20000);
  ScriptedHttpServer server([&](const HttpRequestRecord&) {
    return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n")
        .Then(20ms, body.substr(0, 10000))
        .Then(20ms, body.substr(10000));
  });
  http_->SetURL(server.Url("/first"));
  http_->SetOutputFileName(A());
  uint32_t flagsSeen = 0;
  int rounds = 0;
  ASSERT_TRUE(http_->Read(false));
  ASSERT_TRUE(PumpUntil([&] {
    ++rounds;
    ChangeEverySetting(*http_, "http://127.0.0.1:1/next", 1, B(), flagsSeen);
    return Ended();
  }));
  ASSERT_TRUE(testsupport::SettleWorkers());
  EXPECT_GT(rounds, 1);
  EXPECT_EQ(Endings(), (Ev{"Done"}));
  EXPECT_TRUE(SameBytes(ReadFile(A()), body));
  EXPECT_FALSE(fs::exists(B()));
  EXPECT_EQ(flagsSeen, 0u) << "the handler set meanwhile is for the next transfer";
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/first");
  EXPECT_FALSE(reqs[0].HasHeader("X-Next"));
}
