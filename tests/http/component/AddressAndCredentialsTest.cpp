// The component's requests on the wire: the address as written, and
// credentials that reach only the server that asked for them.
#include <gtest/gtest.h>

#include "tests/http/component/WireTransfer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"

using namespace testsupport;
using wiretest::Component;
using Ev = std::vector<std::string>;

// One server and one component serve the cases in turn, so the request at index i belongs to case
// i. The server notes the target exactly as it came over the wire, before any decoding.
TEST(ComponentWire, TheRequestCarriesThePathAndQueryAsTheAddressWritesThem) {
  ScriptedHttpServer server([](const HttpRequestRecord&) { return HttpReply::Text(200, "x"); });
  const std::string hostPort = server.HostPort();
  struct Case {
    std::string address;
    std::string target;
  };
  // Escapes already in the address pass unchanged: "%2520" must not become "%20", nor "%23" a bare
  // "#" that would cut the path short. Only what cannot stand in a request is escaped: a space
  // becomes "%20", and the "%" of "/50%off" becomes "%25" because "of" is not two hex digits. An
  // empty path becomes "/", also in front of a query.
  const std::vector<Case> cases = {
      {"/dir/file.exe?v=2", "/dir/file.exe?v=2"},
      {"/100%25.bin", "/100%25.bin"},
      {"/a%23b.exe", "/a%23b.exe"},
      {"/a%3Fb.exe", "/a%3Fb.exe"},
      {"/50%2520off.bin", "/50%2520off.bin"},
      {"/s?q=a%26b&s=x+y#part", "/s?q=a%26b&s=x+y"},  // the fragment stays home
      {"/a b.exe?x=a b", "/a%20b.exe?x=a%20b"},
      {"/50%off", "/50%25off"},
      {"?q=1", "/?q=1"},
      {"", "/"},
  };
  Component http;
  for (const Case& k : cases) {
    const auto end = http.Get("http://" + hostPort + k.address);
    EXPECT_EQ(end.events, Ev{"Done"}) << k.address;
  }
  // Without a scheme the address is an http one all the same.
  EXPECT_EQ(http.Get(hostPort + "/x%2Fy?z#f").events, Ev{"Done"});
  const auto requests = server.Requests();
  // One more than the cases, for the address without a scheme. A repeated or lost request would
  // shift the pairs compared below, so the test stops here.
  ASSERT_EQ(requests.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(requests[i].target, cases[i].target) << cases[i].address;
  EXPECT_EQ(requests.back().target, "/x%2Fy?z");
}

TEST(ComponentWire, FilesWhoseNamesHoldReservedCharactersDownloadFromNginx) {
  TempDir docs("upd-names");
  struct Case {
    std::string file;
    std::string address;
  };
  // The server decodes an address once to find the file: "/50%2520off.bin" names "50%20off.bin",
  // and a second decoding would look for "50 off.bin", which is not there. "a b.bin" is listed
  // twice to reach one file by an escaped and by a plain space.
  const std::vector<Case> cases = {
      {"100%.bin", "/100%25.bin"},         {"a#b.bin", "/a%23b.bin"},       {"q?x.bin", "/q%3Fx.bin"},
      {"50%20off.bin", "/50%2520off.bin"}, {"a b.bin", "/a%20b.bin"},       {"a b.bin", "/a b.bin"},
      {"plus+sign.bin", "/plus+sign.bin"}, {"a&b=c.bin", "/a%26b%3Dc.bin"},
  };
  for (const Case& k : cases) docs.Write(k.file, "content of " + k.file);
  NginxServer nginx(docs.str());
  ASSERT_TRUE(nginx.Ok()) << nginx.Log();
  Component http;
  for (const Case& k : cases) {
    const auto end = http.Get(nginx.Url(k.address));
    EXPECT_EQ(end.events, Ev{"Done"}) << k.address << " (HTTP " << end.httpError << ")";
    EXPECT_EQ(end.body, "content of " + k.file) << k.address;
  }
}

TEST(ComponentWire, APasswordAskedForAfterARedirectGoesToTheServerThatAsked) {
  ScriptedHttpServer target(BasicAuthHandler("Secret", "ann", "s3cret", [](const HttpRequestRecord&) {
    return HttpReply::Text(200, "secret data");
  }));
  // The handler asks for the address of `target` when a request comes in, so `target` has to be
  // made first and outlive this server.
  ScriptedHttpServer first(
      [&](const HttpRequestRecord&) { return HttpReply::Redirect(302, target.Url("/secret/f.bin")); });
  Component http;
  int asked = 0;
  http->OnPasswordRequest = [&](platform::TObject*, const std::string& realm, bool& tryAgain) {
    EXPECT_EQ(realm, "Secret");
    http->SetUsername("ann");
    http->SetPassword("s3cret");
    tryAgain = ++asked < 5;  // a loop shows as five questions and an HTTP error
  };
  const auto end = http.Get(first.Url("/r"));
  EXPECT_EQ(end.events, Ev{"Done"});
  EXPECT_EQ(end.body, "secret data");
  EXPECT_EQ(asked, 1);
  for (const auto& r : first.Requests()) EXPECT_FALSE(r.HasHeader("Authorization")) << r.raw;
  const auto reached = target.Requests();
  // The first request draws the demand for a password and the second answers it; the first server,
  // checked above, must see no credentials at all.
  ASSERT_EQ(reached.size(), 2u);
  EXPECT_FALSE(reached[0].HasHeader("Authorization"));
  EXPECT_EQ(reached[1].Header("Authorization"), "Basic " + Base64("ann:s3cret"));
}
