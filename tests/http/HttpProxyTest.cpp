// Proxies: tinyproxy demanding Basic credentials in front of the scripted
// server (and of nginx for tunnels), reached by name, through the
// environment, or bypassed.
#include <gtest/gtest.h>

#include "platform/Http.h"
#include "platform/LastError.h"
#include "testkit/Environment.h"
#include "testkit/TlsTrust.h"
#include "tests/http/HttpTestClient.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TinyProxy.h"

using namespace platform;
using namespace testkit;
using namespace testsupport;
using httptest::ReadBody;

namespace {

// GoogleTest builds a new fixture for each test, so each one has its own proxy and server and its
// request counts start at zero.
class HttpProxy : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, and the proxy's log says why it did not
  // come up.
  void SetUp() override { ASSERT_TRUE(proxy_.Ok()) << proxy_.Log(); }

  // Session parameters that name the fixture's proxy. They carry no credentials, so a request that
  // goes through the proxy with nothing more is answered 407.
  HttpSessionParams Named(const std::string& bypass = "") const {
    return {"UpdTest/1.0", HttpAccess::Proxy, proxy_.HostPort(), bypass, 0};
  }

  // The fallback "none" turns a missing status into an ordinary mismatch with a readable value.
  static std::string Status(HttpRequest& r) { return r.Query(HttpInfo::StatusCode).value_or("none"); }

  TinyProxy proxy_{"proxyuser", "proxypw"};
  // The target is echoed in the body, so "via /" shows that the answer came from this server and
  // not from the proxy.
  ScriptedHttpServer server_{
      [](const HttpRequestRecord& r) { return HttpReply::Text(200, "via " + r.target); }};
};

}  // namespace

TEST_F(HttpProxy, NamedProxyAsksForCredentialsAndTakesThem) {
  auto c = httptest::Open(server_.Port(), {}, Named());
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_EQ(Status(c.request), "407");
  // Nothing reached the server, so the 407 is the proxy's own answer.
  EXPECT_EQ(server_.Requests().size(), 0u);

  // Credentials given to the request after the 407 go at once.
  ASSERT_TRUE(c.request.SetOption(HttpOption::ProxyUsername, "proxyuser"));
  ASSERT_TRUE(c.request.SetOption(HttpOption::ProxyPassword, "proxypw"));
  // The same request is sent again; it need not be reopened to take up the credentials.
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_EQ(Status(c.request), "200");
  EXPECT_EQ(ReadBody(c.request).data, "via /");

  // Credentials of the session serve its requests.
  auto s = httptest::Open(server_.Port(), {}, Named());
  // Set after the request was opened, and still used by it: a send takes the session's credentials
  // as they are by then.
  ASSERT_TRUE(s.session.SetOption(HttpOption::ProxyUsername, "proxyuser"));
  ASSERT_TRUE(s.session.SetOption(HttpOption::ProxyPassword, "proxypw"));
  ASSERT_TRUE(s.request.Send()) << GetLastError();
  EXPECT_EQ(Status(s.request), "200");
  // One request from c and one from s; the refused send added none.
  EXPECT_EQ(server_.Requests().size(), 2u);

  // Wrong ones end with the proxy's refusal (tinyproxy answers them with 401).
  auto w = httptest::Open(server_.Port(), {}, Named());
  ASSERT_TRUE(w.session.SetOption(HttpOption::ProxyUsername, "proxyuser"));
  ASSERT_TRUE(w.session.SetOption(HttpOption::ProxyPassword, "nope"));
  ASSERT_TRUE(w.request.Send()) << GetLastError();
  EXPECT_EQ(Status(w.request), "401");
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(HttpProxy, BypassListReachesMatchingHostsDirectly) {
  // The proxy would answer 407 without credentials, so a 200 means it was passed by. The second
  // list shows a semicolon between entries and a wildcard within one.
  for (const std::string bypass : {"127.0.0.1", "example.com; 127.0.0.*"}) {
    auto c = httptest::Open(server_.Port(), {}, Named(bypass));
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    EXPECT_EQ(Status(c.request), "200") << bypass;
  }
  // Near misses that must still use the proxy: a numeric loopback address does not count as
  // <local>, and neither a neighbouring address nor the name localhost stands for 127.0.0.1.
  for (const std::string bypass : {"<local>", "127.0.0.2;localhost", "*.example.com"}) {
    auto c = httptest::Open(server_.Port(), {}, Named(bypass));
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    EXPECT_EQ(Status(c.request), "407") << bypass;
  }
}

TEST_F(HttpProxy, BypassEntryWithAnyPortMatchesTheHost) {
  // A blank separates the entries here. The test above shows that <local> alone does not match, so
  // the 200 comes from the entry with ":*".
  auto c = httptest::Open(server_.Port(), {}, Named("<local> 127.0.0.1:*"));
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_EQ(Status(c.request), "200");
}

TEST_F(HttpProxy, PreconfiguredAccessTakesTheProxyFromTheEnvironment) {
  SetEnv("http_proxy", "http://" + proxy_.HostPort());
  // Both spellings are cleared, since an exception list inherited from the machine could send this
  // request directly and hide the 407.
  UnsetEnv("no_proxy");
  UnsetEnv("NO_PROXY");
  auto pre = httptest::Open(server_.Port(), {}, {"UpdTest/1.0", HttpAccess::Preconfig, "", "", 0});
  // The results are kept and judged only after http_proxy is unset again. An ASSERT at this point
  // would return from the test and leave the variable set for later tests in the process.
  const bool sent = pre.request.Send();
  auto direct = httptest::Open(server_.Port(), {}, {"UpdTest/1.0", HttpAccess::Direct, "", "", 0});
  const bool sentDirect = direct.request.Send();
  UnsetEnv("http_proxy");
  ASSERT_TRUE(sent);
  EXPECT_EQ(Status(pre.request), "407");
  ASSERT_TRUE(sentDirect);
  // Sent while http_proxy was still set, so Direct access demonstrably ignores the environment.
  EXPECT_EQ(Status(direct.request), "200");
}

TEST_F(HttpProxy, TunnelForHttpsNeedsTheCredentialsToo) {
  TempDir docs;
  docs.Write("file.txt", "secure content");
  NginxServer nginx(docs.str(), true);
  ASSERT_TRUE(nginx.Ok()) << nginx.Log();
  const TlsRootTrust trust(nginx.CaFile());
  HttpRequestParams p;
  p.object = "/file.txt";
  p.flags = HttpOpen::kSecure;
  // Two separate sessions, so the credentials given to one cannot help the other.
  auto refused = httptest::Open(nginx.TlsPort(NginxServer::Cert::Good), p, Named());
  auto allowed = httptest::Open(nginx.TlsPort(NginxServer::Cert::Good), p, Named());
  ASSERT_TRUE(refused.request.Send()) << GetLastError();
  // The proxy refuses to open the tunnel, and its 407 reaches the caller as an ordinary status:
  // the send itself succeeds.
  EXPECT_EQ(Status(refused.request), "407");
  ASSERT_TRUE(allowed.session.SetOption(HttpOption::ProxyUsername, "proxyuser"));
  ASSERT_TRUE(allowed.session.SetOption(HttpOption::ProxyPassword, "proxypw"));
  ASSERT_TRUE(allowed.request.Send()) << GetLastError();
  EXPECT_EQ(Status(allowed.request), "200");
  // The body comes from nginx through the tunnel, so the credentials were accepted and the TLS
  // connection behind the proxy was made.
  EXPECT_EQ(ReadBody(allowed.request).data, "secure content");
}
