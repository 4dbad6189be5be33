// TLS and real-server transfers against nginx: certificate checks, the
// flags that relax each of them and the floor that none relaxes, downloads,
// ranges and scheme-changing redirects.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <span>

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

// The ways to relax a check: the open flags and the security option's bits.
struct Relax {
  const char* name;
  uint32_t flags;
  uint32_t security;
};
const Relax kRelaxations[] = {
    {"none", 0, 0},
    {"name flag", kAnyName, 0},
    {"name option", 0, kHttpSecurityIgnoreCertCnInvalid},
    {"date flag", kAnyDate, 0},
    {"date option", 0, kHttpSecurityIgnoreCertDateInvalid},
    {"authority option", 0, kHttpSecurityIgnoreUnknownCa},
    {"all", kAnyName | kAnyDate, kHttpSecurityIgnoreUnknownCa},
};

// The verdict both systems give for a server, under each relaxation of
// kRelaxations in its order: '+' the transfer goes through, '-' the send
// fails with the row's error.
struct TlsCase {
  Cert cert;
  const char* verdicts;
  uint32_t error;
};
const TlsCase kTlsCases[] = {
    {Cert::Good, "+++++++", 0},
    {Cert::ThroughIntermediate, "+++++++", 0},
    {Cert::WrongName, "-++---+", kErrorCertificateRejected},
    {Cert::Expired, "---++-+", kErrorCertificateRejected},
    {Cert::NotYetValid, "---++-+", kErrorCertificateRejected},
    {Cert::SelfSigned, "-----++", kErrorCertificateRejected},
    {Cert::UnknownAuthority, "-----++", kErrorCertificateRejected},
    // A chain that cannot be completed up to a root is no unknown authority.
    {Cert::MissingIntermediate, "-------", kErrorCertificateRejected},
    // Below the floor: no relaxation lets it through.
    {Cert::WeakKey, "-------", kErrorCertificateRejected},
    {Cert::Sha1Signed, "-------", kErrorCertificateRejected},
};

class HttpTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    docs_ = new TempDir("upd-docs");
    docs_->Write("data.bin", Pattern(300000));
    nginx_ = new NginxServer(docs_->str(), true);
    trust_ = new TlsRootTrust(nginx_->CaFile());
  }
  static void TearDownTestSuite() {
    delete trust_;
    delete nginx_;
    delete docs_;
  }
  void SetUp() override {
    ASSERT_TRUE(nginx_->Ok()) << nginx_->Log();
    ASSERT_TRUE(trust_->Ok());
  }

  // A request in a session of its own.
  static httptest::Client Client(int port, const std::string& object, uint32_t flags) {
    HttpRequestParams p;
    p.object = object;
    p.flags = flags;
    return httptest::Open(port, p);
  }

  // Runs each case under each relaxation.
  static void Check(const TlsCase* cases, size_t n);

  static TempDir* docs_;
  static NginxServer* nginx_;
  static TlsRootTrust* trust_;
};

TempDir* HttpTls::docs_ = nullptr;
NginxServer* HttpTls::nginx_ = nullptr;
TlsRootTrust* HttpTls::trust_ = nullptr;

std::string CertName(Cert c) {
  static const char* const names[] = {"good",
                                      "expired",
                                      "wrong name",
                                      "not yet valid",
                                      "self-signed",
                                      "unknown authority",
                                      "through an intermediate",
                                      "missing intermediate",
                                      "RSA-1024",
                                      "SHA-1 signed",
                                      "TLS 1.0/1.1 only"};
  return names[static_cast<int>(c)];
}

}  // namespace

// Each relaxation lets through only what it names, and none of them a
// server below the floor or a chain that breaks off.
TEST_F(HttpTls, EachCertificateUnderEachRelaxation) {
  Check(kTlsCases, std::size(kTlsCases));
}

// The handshake itself fails (as OpenSSL refuses it on Linux), whatever is
// relaxed.
TEST_F(HttpTls, AServerOfOnlyTls10And11IsRefused) {
  const TlsCase old{Cert::OldProtocol, "-------", kErrorBadAnswer};
  Check(&old, 1);
}

void HttpTls::Check(const TlsCase* cases, size_t n) {
  const std::string data = Pattern(300000);
  for (const TlsCase& k : std::span(cases, n)) {
    for (size_t i = 0; i < std::size(kRelaxations); ++i) {
      const Relax& relax = kRelaxations[i];
      SCOPED_TRACE(CertName(k.cert) + ", relaxed: " + relax.name);
      auto c = Client(nginx_->TlsPort(k.cert), "/data.bin", HttpOpen::kSecure | relax.flags);
      if (relax.security != 0) {
        ASSERT_TRUE(c.request.SetOption(HttpOption::SecurityFlags, relax.security));
      }
      const bool expected = k.verdicts[i] == '+';
      const bool sent = c.request.Send();
      const uint32_t error = sent ? 0 : GetLastError();
      EXPECT_EQ(sent, expected);
      if (!sent) {
        EXPECT_EQ(error, k.error);
        continue;
      }
      auto b = ReadBody(c.request, 65536);
      EXPECT_TRUE(b.ok && b.data == data);
    }
  }
}

// A connection whose certificate a relaxation let through serves no strict
// request afterwards: not on the same connection object, not in a new
// session of the same process.
TEST_F(HttpTls, RelaxedConnectionsAreNotReusedForStrictRequests) {
  struct Case {
    Cert cert;
    Relax relax;
  };
  for (const Case& k :
       {Case{Cert::WrongName, {"name flag", kAnyName, 0}}, Case{Cert::Expired, {"date flag", kAnyDate, 0}},
        Case{Cert::UnknownAuthority, {"authority option", 0, kHttpSecurityIgnoreUnknownCa}}}) {
    SCOPED_TRACE(CertName(k.cert));
    const uint32_t keep = HttpOpen::kSecure | HttpOpen::kKeepConnection;
    auto c = Client(nginx_->TlsPort(k.cert), "/data.bin", keep | k.relax.flags);
    if (k.relax.security != 0) {
      ASSERT_TRUE(c.request.SetOption(HttpOption::SecurityFlags, k.relax.security));
    }
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    ASSERT_TRUE(ReadBody(c.request).ok);
    // Let go of, so that its connection could go back to a pool.
    c.request.Close();
    auto strict = httptest::More(c, {"GET", "/data.bin", "", {}, keep, 0});
    EXPECT_FALSE(strict.Send());
    EXPECT_EQ(GetLastError(), kErrorCertificateRejected);
    auto fresh = Client(nginx_->TlsPort(k.cert), "/data.bin", keep);
    EXPECT_FALSE(fresh.request.Send());
    EXPECT_EQ(GetLastError(), kErrorCertificateRejected);
    // And the relaxed request itself still goes through.
    auto again = Client(nginx_->TlsPort(k.cert), "/data.bin", keep | k.relax.flags);
    if (k.relax.security != 0) {
      ASSERT_TRUE(again.request.SetOption(HttpOption::SecurityFlags, k.relax.security));
    }
    EXPECT_TRUE(again.request.Send()) << GetLastError();
  }
}

TEST_F(HttpTls, DownloadsWholeAndInRanges) {
  const std::string data = Pattern(300000);
  for (bool tls : {false, true}) {
    const int port = tls ? nginx_->TlsPort(Cert::Good) : nginx_->Port();
    const uint32_t secure = tls ? HttpOpen::kSecure : 0;
    auto whole = Client(port, "/data.bin", secure | HttpOpen::kKeepConnection);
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
    auto c = Client(port, "/redirect?to=" + to, (k.fromTls ? HttpOpen::kSecure : 0) | k.flags);
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    EXPECT_EQ(c.request.Query(HttpInfo::StatusCode).value_or(""), k.followed ? "200" : "302") << to;
    if (k.followed) {
      EXPECT_TRUE(ReadBody(c.request).data == data) << to;
    }
  }
}
