// TLS and real-server transfers against nginx: certificate checks and the
// flags that relax each of them, downloads, ranges and scheme-changing
// redirects.
#include <gtest/gtest.h>

#include <memory>

#include "platform/ErrorCodes.h"
#include "platform/Http.h"
#include "platform/LastError.h"
#include "testkit/TlsTrust.h"
#include "tests/http/HttpTestClient.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using namespace testkit;
using namespace testsupport;
using httptest::ReadBody;
using Cert = NginxServer::Cert;

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 4093) & 0xFF);
  return s;
}

const uint32_t kAnyName = HttpOpen::kIgnoreCertCnInvalid;
const uint32_t kAnyDate = HttpOpen::kIgnoreCertDateInvalid;

struct TlsCase {
  Cert cert;
  bool trust;
  uint32_t flags;
  uint32_t security;  // the security option
  bool ok;
};

class HttpTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    docs_ = new TempDir("upd-docs");
    docs_->Write("data.bin", Pattern(300000));
    nginx_ = new NginxServer(docs_->str(), true);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete docs_;
  }
  void SetUp() override { ASSERT_TRUE(nginx_->Ok()) << nginx_->Log(); }

  // A request on port `port`; the test authority is trusted when `trust`,
  // until the next request or the test's end.
  httptest::Client Client(int port, const std::string& object, uint32_t flags, bool trust) {
    trust_.reset();
    if (trust) trust_ = std::make_unique<TlsRootTrust>(nginx_->CaFile());
    HttpRequestParams p;
    p.object = object;
    p.flags = flags;
    return httptest::Open(port, p);
  }

  void Check(const std::vector<TlsCase>& cases);

  std::unique_ptr<TlsRootTrust> trust_;

  static TempDir* docs_;
  static NginxServer* nginx_;
};

TempDir* HttpTls::docs_ = nullptr;
NginxServer* HttpTls::nginx_ = nullptr;

}  // namespace

// Each flag relaxes only the check it names: the cases that pass, and those
// that still fail with every other flag set.
void HttpTls::Check(const std::vector<TlsCase>& cases) {
  const std::string data = Pattern(300000);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TlsCase& k = cases[i];
    auto c = Client(nginx_->TlsPort(k.cert), "/data.bin", HttpOpen::kSecure | k.flags, k.trust);
    if (k.security != 0) {
      ASSERT_TRUE(c.request.SetOption(HttpOption::SecurityFlags, k.security));
    }
    const bool sent = c.request.Send();
    EXPECT_EQ(sent, k.ok) << "case " << i;
    if (!sent) {
      EXPECT_EQ(GetLastError(), kErrorCertificateRejected) << "case " << i;
      continue;
    }
    auto b = ReadBody(c.request, 65536);
    EXPECT_TRUE(b.ok && b.data == data) << "case " << i;
  }
}

TEST_F(HttpTls, EachFlagRelaxesTheCheckItNames) {
  Check({
      {Cert::Good, true, 0, 0, true},
      {Cert::Good, false, 0, kHttpSecurityIgnoreUnknownCa, true},
      {Cert::Expired, true, kAnyDate, 0, true},
      {Cert::Expired, true, 0, kHttpSecurityIgnoreCertDateInvalid, true},
      {Cert::Expired, false, kAnyDate, kHttpSecurityIgnoreUnknownCa, true},
      {Cert::WrongName, true, kAnyName, 0, true},
  });
}

TEST_F(HttpTls, NoFlagRelaxesACheckItDoesNotName) {
  Check({
      {Cert::Good, false, 0, 0, false},
      {Cert::Good, false, kAnyName | kAnyDate, 0, false},
      {Cert::Expired, true, 0, 0, false},
      {Cert::Expired, true, kAnyName, kHttpSecurityIgnoreUnknownCa, false},
      {Cert::Expired, false, kAnyDate, 0, false},
      {Cert::WrongName, true, 0, 0, false},
      {Cert::WrongName, true, kAnyDate, kHttpSecurityIgnoreUnknownCa, false},
  });
}

TEST_F(HttpTls, RelaxedConnectionsAreNotReusedForStrictRequests) {
  auto c =
      Client(nginx_->TlsPort(Cert::Good), "/data.bin", HttpOpen::kSecure | HttpOpen::kKeepConnection, false);
  ASSERT_TRUE(c.request.SetOption(HttpOption::SecurityFlags, kHttpSecurityIgnoreUnknownCa));
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  ASSERT_TRUE(ReadBody(c.request).ok);
  HttpRequestParams p;
  p.object = "/data.bin";
  p.flags = HttpOpen::kSecure | HttpOpen::kKeepConnection;
  auto strict = c.connection.OpenRequest(p);
  EXPECT_FALSE(strict.Send());
  EXPECT_EQ(GetLastError(), kErrorCertificateRejected);
}

TEST_F(HttpTls, DownloadsWholeAndInRanges) {
  const std::string data = Pattern(300000);
  for (bool tls : {false, true}) {
    const int port = tls ? nginx_->TlsPort(Cert::Good) : nginx_->Port();
    const uint32_t secure = tls ? HttpOpen::kSecure : 0;
    auto whole = Client(port, "/data.bin", secure | HttpOpen::kKeepConnection, true);
    ASSERT_TRUE(whole.request.Send()) << GetLastError();
    EXPECT_EQ(whole.request.Query(HttpInfo::ContentLength).value_or(""), "300000");
    EXPECT_TRUE(ReadBody(whole.request).data == data);

    auto part = httptest::More(whole, {"GET", "/data.bin", "", {}, secure | HttpOpen::kKeepConnection, 0});
    ASSERT_TRUE(part.AddHeaders("RANGE: bytes=1000-\r\n", HttpHeaderMode::Add));
    ASSERT_TRUE(part.Send()) << GetLastError();
    EXPECT_EQ(part.Query(HttpInfo::StatusCode).value_or(""), "206");
    EXPECT_EQ(part.Query(HttpInfo::ContentRange).value_or(""), "bytes 1000-299999/300000");
    EXPECT_TRUE(ReadBody(part).data == data.substr(1000));

    // Beyond the end: 416; the same request re-sent for the whole object.
    ASSERT_TRUE(part.AddHeaders("RANGE: bytes=300000-\r\n", HttpHeaderMode::Replace));
    ASSERT_TRUE(part.Send()) << GetLastError();
    EXPECT_EQ(part.Query(HttpInfo::StatusCode).value_or(""), "416");
    ASSERT_TRUE(part.AddHeaders("RANGE: bytes=0-\r\n", HttpHeaderMode::Replace));
    ASSERT_TRUE(part.Send()) << GetLastError();
    EXPECT_EQ(part.Query(HttpInfo::ContentLength).value_or(""), "300000");
    EXPECT_TRUE(ReadBody(part).data == data);
  }
}

TEST_F(HttpTls, RedirectChangingTheSchemeNeedsItsFlag) {
  const std::string data = Pattern(300000);
  struct Case {
    bool fromTls;
    uint32_t flags;
    bool followed;
  };
  for (const Case& k : {Case{false, 0, false}, Case{false, HttpOpen::kIgnoreRedirectToHttps, true},
                        Case{false, HttpOpen::kIgnoreRedirectToHttp, false}, Case{true, 0, false},
                        Case{true, HttpOpen::kIgnoreRedirectToHttp, true}}) {
    const std::string to = k.fromTls ? nginx_->Url("/data.bin") : nginx_->TlsUrl(Cert::Good, "/data.bin");
    const int port = k.fromTls ? nginx_->TlsPort(Cert::Good) : nginx_->Port();
    auto c = Client(port, "/redirect?to=" + to, (k.fromTls ? HttpOpen::kSecure : 0) | k.flags, true);
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    EXPECT_EQ(c.request.Query(HttpInfo::StatusCode).value_or(""), k.followed ? "200" : "302") << to;
    if (k.followed) {
      EXPECT_TRUE(ReadBody(c.request).data == data) << to;
    }
  }
}
