// Contract of each request operation against the scripted server: the exact
// bytes that go out, the header queries, the reads, credentials, redirects,
// connection reuse and cookies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/Http.h"
#include "platform/LastError.h"
#include "testkit/LoopbackSocket.h"
#include "tests/http/HttpTestClient.h"
#include "tests/support/ScriptedHttpServer.h"

using namespace platform;
using namespace testkit;
using namespace testsupport;
using httptest::Open;
using httptest::ReadBody;

namespace {

// Sets just the fields these tests vary; the others keep the defaults of HttpRequestParams.
HttpRequestParams Params(const std::string& verb, const std::string& object, uint32_t flags = 0,
                         uintptr_t context = 0) {
  HttpRequestParams p;
  p.verb = verb;
  p.object = object;
  p.flags = flags;
  p.context = context;
  return p;
}

// Letters that show where a body was cut, doubled or shifted. The step of 7 alone would repeat
// after 26 bytes; i / 251 moves the sequence on by one every 251 bytes, so the whole repeats only
// after 251 * 26 = 6526. For example i = 0 gives 'a', i = 1 gives 'h', and i = 251 gives (1757 +
// 1) % 26 = 16, a 'q'.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// A request's bytes as compared here. The Linux layer writes its lines in a
// fixed order; WinInet (Windows) puts the lines it writes itself (Host,
// User-Agent, Content-Length, its "Connection: Keep-Alive") where it likes,
// so there the header lines are compared as a sorted list, without that one.
std::string AsSent(const std::string& raw) {
#if defined(_WIN32)
  const size_t headEnd = raw.find("\r\n\r\n");
  const size_t firstEnd = raw.find("\r\n");
  // Without a complete head, or with no header line after the first line, there is nothing to
  // sort.
  if (headEnd == std::string::npos || firstEnd == headEnd) return raw;
  std::vector<std::string> lines;
  // The bound takes in the CRLF that closes the last header line: its eol equals headEnd, and the
  // step of 2 past it then ends the loop.
  for (size_t at = firstEnd + 2; at < headEnd + 2;) {
    const size_t eol = raw.find("\r\n", at);
    if (raw.compare(at, eol - at, "Connection: Keep-Alive") != 0) lines.push_back(raw.substr(at, eol - at));
    at = eol + 2;
  }
  std::sort(lines.begin(), lines.end());
  // The request line stays in front, outside the sorting.
  std::string out = raw.substr(0, firstEnd + 2);
  for (const std::string& l : lines) out += l + "\r\n";
  // From headEnd + 2 on come the empty line and the body, which are kept byte for byte.
  return out + raw.substr(headEnd + 2);
#else
  return raw;
#endif
}

}  // namespace

TEST(HttpRequest, GetCarriesTheRequestsHeadersExactly) {
  ScriptedHttpServer server({HttpReply::Text(200, "hello")});
  HttpRequestParams p = Params("GET", "/files/a b.bin?x=1", HttpOpen::kReload | HttpOpen::kKeepConnection);
  p.referrer = "http://ref.example/";
  p.acceptTypes = {"text/html, */*"};
  auto c = Open(server.Port(), p);
  // The odd spelling of RANGE is deliberate, as the name has to go out in the case it was given.
  ASSERT_TRUE(c.request.AddHeaders("X-One: 1\r\nRANGE: bytes=100-\r\n", HttpHeaderMode::Add));
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_EQ(ReadBody(c.request).data, "hello");
  ASSERT_TRUE(server.WaitForRequests(1));
  // Both sides pass through AsSent, so on Windows the expected text is sorted like the received
  // one. Elsewhere this compares the exact bytes, order of the lines included.
  EXPECT_EQ(AsSent(server.Requests()[0].raw), AsSent("GET /files/a%20b.bin?x=1 HTTP/1.1\r\n"
                                                     "Host: " +
                                                     server.HostPort() +
                                                     "\r\n"
                                                     "User-Agent: UpdTest/1.0\r\n"
                                                     "Referer: http://ref.example/\r\n"
                                                     "X-One: 1\r\n"
                                                     "RANGE: bytes=100-\r\n"
                                                     "Accept: text/html, */*\r\n"
                                                     "Pragma: no-cache\r\n"
                                                     "Cache-Control: no-cache\r\n"
                                                     "\r\n"));
}

TEST(HttpRequest, TheObjectGoesOutAsWrittenWithOnlyWhatHttpForbidsEscaped) {
  struct Case {
    std::string object;
    std::string target;
  };
  // Each row pairs the object as given with the target the server must see. An escape already
  // there is not escaped again: "%25" stays "%25", while the "%" of "/50%off" starts no escape and
  // becomes "%25". An object without a leading slash gets one, even when it is empty. In the \xE9
  // row the "?" ends the hex escape of the C++ literal.
  const std::vector<Case> cases = {
      {"/100%25.bin", "/100%25.bin"},  // escapes stay escaped
      {"/a%23b.bin?q=a%26b&s=x+y", "/a%23b.bin?q=a%26b&s=x+y"},
      {"/q%3Fx.bin", "/q%3Fx.bin"},
      {"/50%2520off.bin", "/50%2520off.bin"},
      {"/%7e/", "/%7e/"},                // in the case written
      {"/a b.bin", "/a%20b.bin"},        // what may not stand raw is escaped
      {"/a#b.bin", "/a%23b.bin"},        // a "#" of the object is no fragment
      {"/50%off/%2", "/50%25off/%252"},  // a "%" that begins no escape
      {"/caf\xE9?x=<\"y\">", "/caf%E9?x=%3C%22y%22%3E"},
      {"?q=1", "/?q=1"},
      {"", "/"},
  };
  ScriptedHttpServer server([](const HttpRequestRecord&) { return HttpReply::Text(200, ""); });
  auto c = Open(server.Port());
  for (const Case& k : cases) {
    // A new request on the one connection handle for each object, sent in turn, so the server's
    // records line up with the table by index.
    auto r = httptest::More(c, Params("GET", k.object));
    ASSERT_TRUE(r.Send()) << k.object << " " << GetLastError();
  }
  const auto requests = server.Requests();
  // Fatal, because the loop below uses one index for both lists.
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(requests[i].target, cases[i].target) << cases[i].object;
}

TEST(HttpRequest, PostSendsTheFormHeaderAndBodyExactly) {
  ScriptedHttpServer server({HttpReply::Text(200, "posted"), HttpReply::Text(200, "empty")});
  auto c = Open(server.Port(), Params("POST", "/form"));
  // Has no line end of its own; the expected head adds one, so Send must complete the line.
  const std::string form = "Content-Type: application/x-www-form-urlencoded";
  ASSERT_TRUE(c.request.Send(form, "name=a%20b&n=2")) << GetLastError();
  EXPECT_EQ(ReadBody(c.request).data, "posted");
  // The second send goes through the same request handle. The header given with the first send
  // appears once in the second, not twice.
  ASSERT_TRUE(c.request.Send(form, "")) << GetLastError();  // an empty form still goes as a POST
  EXPECT_EQ(ReadBody(c.request).data, "empty");
  ASSERT_TRUE(server.WaitForRequests(2));
  const auto r = server.Requests();
  const std::string head =
      "POST /form HTTP/1.1\r\nHost: " + server.HostPort() + "\r\nUser-Agent: UpdTest/1.0\r\n" + form + "\r\n";
  // The body "name=a%20b&n=2" is 14 bytes and goes out as given: escaping is the caller's task.
  EXPECT_EQ(AsSent(r[0].raw), AsSent(head + "Content-Length: 14\r\n\r\nname=a%20b&n=2"));
  // An empty body still announces its length of 0.
  EXPECT_EQ(AsSent(r[1].raw), AsSent(head + "Content-Length: 0\r\n\r\n"));
}

TEST(HttpRequest, AddAndReplaceHeaderBlocks) {
  ScriptedHttpServer server({HttpReply::Text(200, "")});
  auto c = Open(server.Port(), Params("GET", "/"));
  ASSERT_TRUE(c.request.AddHeaders("X-A: 1\r\nRANGE: bytes=100-\r\n", HttpHeaderMode::Add));
  // A bare LF ends a header line too, and Add puts a second X-A beside the first instead of
  // replacing it.
  ASSERT_TRUE(c.request.AddHeaders("X-A: 2\n", HttpHeaderMode::Add));  // beside the first
  // A re-sent request replaces its range line (and adds what it lacks).
  ASSERT_TRUE(c.request.AddHeaders("range: bytes=0-\r\nX-B: 3\r\n", HttpHeaderMode::Replace));
  // The block is refused as a whole: its good line X-C is missing from the list expected below.
  EXPECT_FALSE(c.request.AddHeaders("X-C: 4\r\nno colon here\r\n", HttpHeaderMode::Add));
  EXPECT_EQ(GetLastError(), kErrorInvalidArgument);
  // Lines given with the send go out after those added to the request before.
  ASSERT_TRUE(c.request.Send("X-Once: 5\r\n")) << GetLastError();
  ASSERT_TRUE(server.WaitForRequests(1));
  const auto requests = server.Requests();
  // The caller's lines in their order, without those the layer writes itself.
  std::vector<std::pair<std::string, std::string>> mine;
  // Drops the lines the layer may write itself, so that the rest can be compared in order.
  for (const auto& line : requests[0].headers)
    if (line.first != "Host" && line.first != "User-Agent" && line.first != "Connection")
      mine.push_back(line);
  // Replace matches the name without regard to case and keeps the place: the new line stands
  // second, where RANGE stood, in its own spelling. X-B had nothing to replace and is appended.
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{
                      {"X-A", "1"}, {"range", "bytes=0-"}, {"X-A", "2"}, {"X-B", "3"}, {"X-Once", "5"}}));
}

TEST(HttpRequest, QueryGivesEachLevelAsText) {
  // The header lines lack the closing empty line. The last row of the table adds it, since the raw
  // query gives the whole head including that line and both X-Twice lines.
  const std::string head =
      "HTTP/1.1 206 Partial Content\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Length: 4\r\n"
      "Content-Range: bytes 2-5/6\r\n"
      "Content-Language: de\r\n"
      "Content-Encoding: identity\r\n"
      "Location: /elsewhere\r\n"
      "ETag: \"abc\"\r\n"
      "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT\r\n"
      "Expires: Mon, 07 Nov 1994 08:49:37 GMT\r\n"
      "WWW-Authenticate: Basic realm=\"Files\"\r\n"
      "X-Twice: first\r\n"
      "X-Twice: second\r\n";
  ScriptedHttpServer server({HttpReply::Head(head).Then("2345")});
  auto c = Open(server.Port());
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  const std::vector<std::pair<HttpInfo, std::string>> cases = {
      {HttpInfo::StatusCode, "206"},
      {HttpInfo::ContentType, "application/octet-stream"},
      {HttpInfo::ContentLength, "4"},
      {HttpInfo::ContentRange, "bytes 2-5/6"},
      {HttpInfo::ContentLanguage, "de"},
      {HttpInfo::ContentEncoding, "identity"},
      {HttpInfo::Location, "/elsewhere"},
      {HttpInfo::ETag, "\"abc\""},
      {HttpInfo::Date, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {HttpInfo::LastModified, "Sat, 05 Nov 1994 08:49:37 GMT"},
      {HttpInfo::Expires, "Mon, 07 Nov 1994 08:49:37 GMT"},
      {HttpInfo::WwwAuthenticate, "Basic realm=\"Files\""},
      {HttpInfo::RawHeadersCrlf, head + "\r\n"},
  };
  // All levels are asked for before the body is read.
  for (const auto& [level, value] : cases) {
    auto v = c.request.Query(level);
    ASSERT_TRUE(v) << "level " << static_cast<uint32_t>(level);
    EXPECT_EQ(*v, value) << "level " << static_cast<uint32_t>(level);
  }
  // The queries have consumed nothing of the body.
  EXPECT_EQ(ReadBody(c.request).data, "2345");
}

TEST(HttpRequest, QueryOfAValueLongerThanTheBufferGivesNothing) {
  const std::string fits(4095, 'f');  // with its NUL exactly 4096 bytes
  // One byte more than the value above: with its NUL it needs 4097 bytes.
  const std::string tooLong(4096, 't');
  ScriptedHttpServer server(
      {HttpReply::Text(200, "", "Location: " + fits + "\r\nETag: " + tooLong + "\r\n")});
  auto c = Open(server.Port());
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_EQ(c.request.Query(HttpInfo::Location).value_or(""), fits);
  // A value that does not fit gives no result at all, not a shortened one, and the last error
  // tells this apart from an absent header.
  EXPECT_FALSE(c.request.Query(HttpInfo::ETag));
  EXPECT_EQ(GetLastError(), kErrorBufferTooSmall);
  EXPECT_FALSE(c.request.Query(HttpInfo::RawHeadersCrlf));  // all headers together are longer still
  EXPECT_EQ(GetLastError(), kErrorBufferTooSmall);
  // Asking again with a larger buffer works, so the failed query has lost nothing.
  EXPECT_TRUE(c.request.Query(HttpInfo::RawHeadersCrlf, 1 << 16));
}

TEST(HttpRequest, QueryBeforeTheAnswerOrOfAnAbsentHeaderGivesNothing) {
  ScriptedHttpServer server({HttpReply::Text(200, "", "Location: /x\r\n")});
  auto c = Open(server.Port());
  // Before any answer the error is about the connection; after one, a missing header has an error
  // of its own. Callers can tell the two apart.
  EXPECT_FALSE(c.request.Query(HttpInfo::StatusCode));
  EXPECT_EQ(GetLastError(), kErrorNotConnected);
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_FALSE(c.request.Query(HttpInfo::ContentType));
  EXPECT_EQ(GetLastError(), kErrorNoHeader);
}

TEST(HttpRequest, ReadBeforeTheSendFails) {
  ScriptedHttpServer server({HttpReply::Text(200, "unread")});
  auto c = Open(server.Port());
  char probe[16];
  // Starts at a value no read into 16 bytes could give, so the 0 below shows that a failing Read
  // sets the count as well.
  size_t n = 99;
  EXPECT_FALSE(c.request.Read(probe, sizeof probe, n));  // nothing sent yet
  EXPECT_EQ(GetLastError(), kErrorNotConnected);
  EXPECT_EQ(n, 0u);
}

// A read fills the block whatever pieces the body comes in; only the end of
// the body (or a failure) hands over less.
TEST(HttpRequest, ReadFillsTheBlockUntilTheBodyEnds) {
  using std::chrono::milliseconds;
  const std::string body = Pattern(10000);
  // The body in `sizes` pieces, each after a pause of `pause`.
  const auto pieces = [&](std::string head, std::vector<size_t> sizes, milliseconds pause) {
    // Builds the reply step by step: each Then adds a pause and the next slice of the body. The
    // sizes must add up to the 10000 bytes of the body, or the announced length and the comparison
    // would not hold.
    HttpReply r = HttpReply::Head(head);
    size_t at = 0;
    for (size_t n : sizes) {
      r.Then(pause, body.substr(at, n));
      at += n;
    }
    return r;
  };
  // A chunked body with a chunk per piece, each after a pause.
  const auto chunks = [&](std::vector<size_t> sizes, milliseconds pause) {
    HttpReply r = HttpReply::Head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n");
    size_t at = 0;
    char size[16];
    for (size_t n : sizes) {
      // The chunk size is written in hexadecimal, as chunked coding demands: 1500 becomes "5dc".
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      r.Then(pause, size + body.substr(at, n) + "\r\n");
      at += n;
    }
    // The chunk of size zero ends the body. It comes after a pause of its own, so the last read
    // has to wait for it before it may hand over less than a block.
    return r.Then(pause, "0\r\n\r\n");
  };
  const std::string length = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n";
  // One way of delivering the same body, the block size to read it with, and the byte count each
  // read must hand over.
  struct Case {
    const char* name;
    HttpReply reply;
    size_t block;
    std::vector<size_t> counts;
  };
  // With blocks of 4096, 10000 bytes give 4096 + 4096 + 1808 however they arrive. Among the
  // chunks, the first read spans 1500 + 1500 and 1096 bytes of the third. With blocks of 1000 the
  // body ends exactly on a block, giving ten full reads. The last case has neither a length nor
  // chunks, so the closing of the connection is what ends its body.
  const std::vector<Case> cases = {
      {"three pieces", pieces(length, {3000, 5000, 2000}, milliseconds(20)), 4096, {4096, 4096, 1808}},
      {"a hundred small pieces",
       pieces(length, std::vector<size_t>(100, 100), milliseconds(2)),
       4096,
       {4096, 4096, 1808}},
      {"pieces larger than the block", pieces(length, {7000, 3000}, milliseconds(20)), 1000,
       std::vector<size_t>(10, 1000)},
      {"chunks", chunks({1500, 1500, 3000, 4000}, milliseconds(10)), 4096, {4096, 4096, 1808}},
      {"ended by the close",
       pieces("HTTP/1.1 200 OK\r\n", {2500, 2500, 2500, 2500}, milliseconds(10))
           .EndWith(HttpReply::End::Close),
       4096,
       {4096, 4096, 1808}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedHttpServer server({k.reply});
    auto c = Open(server.Port());
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    // The counts show the size of each read; comparing the data alone would not reveal a block
    // handed over early.
    auto b = ReadBody(c.request, k.block);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.data, body);
    EXPECT_EQ(b.counts, k.counts);
    char probe[16];
    // Preset so that the 0 must come from this read. At the end of the body Read succeeds with a
    // count of 0, unlike the failure before a send.
    size_t n = 99;
    EXPECT_TRUE(c.request.Read(probe, sizeof probe, n));  // the end stays the end
    EXPECT_EQ(n, 0u);
  }
}

TEST(HttpRequest, BodyFarLargerThanTheReadsArrivesIntact) {
  // Sent in one go, most of it arrives while the caller is not reading; a
  // block beyond what the layer holds back for the caller fills too.
  const std::string body = Pattern(24u << 20);
  // All three sizes divide the 24 MiB evenly, giving 6144, 384 and 8 reads. No short last block is
  // therefore expected.
  for (size_t block : {size_t{4096}, size_t{65536}, size_t{3} << 20}) {
    ScriptedHttpServer server({HttpReply::Text(200, body)});
    auto c = Open(server.Port());
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    auto b = ReadBody(c.request, block);
    ASSERT_TRUE(b.ok) << b.error;
    // Compared inside EXPECT_TRUE so that a failure prints the sizes and not 24 MiB of text.
    EXPECT_TRUE(b.data == body) << "block " << block << ": " << b.data.size() << " bytes";
    // A list of equal full blocks: a single short read would lengthen it or change an entry.
    EXPECT_EQ(b.counts, std::vector<size_t>(body.size() / block, block)) << "block " << block;
  }
}

TEST(HttpRequest, CredentialsAfterA401GoWithTheNextSend) {
  // The handler runs the inner one, and so gives out the file, only when the request carries the
  // right Basic credentials.
  ScriptedHttpServer server(BasicAuthHandler("Downloads", "anna", "s3cret", [](const HttpRequestRecord&) {
    return HttpReply::Text(200, "the file");
  }));
  auto c = Open(server.Port(), Params("GET", "/file"));
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_EQ(c.request.Query(HttpInfo::StatusCode).value_or(""), "401");
  EXPECT_EQ(c.request.Query(HttpInfo::WwwAuthenticate).value_or(""), "Basic realm=\"Downloads\"");
  ASSERT_TRUE(c.request.SetOption(HttpOption::Username, "anna"));
  ASSERT_TRUE(c.request.SetOption(HttpOption::Password, "s3cret"));
  ASSERT_TRUE(c.request.Send()) << GetLastError();  // the 401 body is left unread
  EXPECT_EQ(c.request.Query(HttpInfo::StatusCode).value_or(""), "200");
  EXPECT_EQ(ReadBody(c.request).data, "the file");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  // The first send had no credentials to offer; the second carries them at once, which keeps the
  // total at two requests.
  EXPECT_FALSE(r[0].HasHeader("Authorization"));
  EXPECT_EQ(AsSent(r[1].raw),
            AsSent("GET /file HTTP/1.1\r\nHost: " + server.HostPort() + "\r\nAuthorization: Basic " +
                   Base64("anna:s3cret") + "\r\nUser-Agent: UpdTest/1.0\r\n\r\n"));
}

TEST(HttpRequest, ConnectionCredentialsAnswerTheServersRequest) {
  struct Case {
    std::string password;
    uint32_t flags;
    std::string status;
    size_t requests;
  };
  // The rows cover right credentials, wrong ones and the flag that turns the answering off. The
  // first two take two requests within one Send: one that is asked, one that answers. Wrong
  // credentials are tried once and then the 401 is handed over, with no further attempt.
  for (const Case& k : {Case{"s3cret", 0, "200", 2}, Case{"wrong", 0, "401", 2},
                        Case{"s3cret", HttpOpen::kNoAuth, "401", 1}}) {
    ScriptedHttpServer server(BasicAuthHandler("Downloads", "anna", "s3cret", [](const HttpRequestRecord&) {
      return HttpReply::Text(200, "the file");
    }));
    auto session = HttpSession::Open({"UpdTest/1.0", HttpAccess::Direct, "", "", 0});
    // Here user and password belong to the connection, not to the request as in the test before.
    auto conn = session.Connect("127.0.0.1", static_cast<uint16_t>(server.Port()), "anna", k.password, 0);
    auto req = conn.OpenRequest(Params("GET", "/file", k.flags));
    ASSERT_TRUE(req.Send()) << GetLastError();
    EXPECT_EQ(req.Query(HttpInfo::StatusCode).value_or(""), k.status) << k.password << " " << k.flags;
    const auto r = server.Requests();
    // Fatal, since r[0] and r[1] are used below.
    ASSERT_EQ(r.size(), k.requests);
    EXPECT_FALSE(r[0].HasHeader("Authorization"));  // sent only once the server asks
    // With kNoAuth there is no second request to look at.
    if (k.flags == HttpOpen::kNoAuth) continue;
    EXPECT_EQ(r[1].Header("Authorization"), "Basic " + Base64("anna:" + k.password));
  }
}

TEST(HttpRequest, CredentialsGoOnlyToTheOriginWhoseAnswerAskedForThem) {
  // The first server sends the client on to another port, whose 401 asks.
  ScriptedHttpServer target(BasicAuthHandler(
      "Secret", "anna", "s3cret", [](const HttpRequestRecord&) { return HttpReply::Text(200, "the file"); }));
  // The handler refers to target, which is declared first and so outlives this server.
  ScriptedHttpServer first(
      [&](const HttpRequestRecord&) { return HttpReply::Redirect(302, target.Url("/secret/f.bin")); });
  auto c = Open(first.Port(), Params("GET", "/r"));
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  ASSERT_EQ(c.request.Query(HttpInfo::StatusCode).value_or(""), "401");
  // Set while the answer at hand is the 401 of target, which ties these credentials to that origin
  // and not to the server the request was opened for.
  ASSERT_TRUE(c.request.SetOption(HttpOption::Username, "anna"));
  ASSERT_TRUE(c.request.SetOption(HttpOption::Password, "s3cret"));
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_EQ(c.request.Query(HttpInfo::StatusCode).value_or(""), "200");
  EXPECT_EQ(ReadBody(c.request).data, "the file");
  const auto fromFirst = first.Requests();
  // The second send starts again at the original address, so the first server sees two requests,
  // and neither may carry the credentials.
  EXPECT_EQ(fromFirst.size(), 2u);
  for (const auto& r : fromFirst) EXPECT_FALSE(r.HasHeader("Authorization")) << r.raw;
  const auto fromTarget = target.Requests();
  ASSERT_EQ(fromTarget.size(), 2u);
  EXPECT_FALSE(fromTarget[0].HasHeader("Authorization"));
  EXPECT_EQ(fromTarget[1].Header("Authorization"), "Basic " + Base64("anna:s3cret"));

  // The connection's own credentials are for its host: a redirect target that
  // asks does not get them.
  auto session = HttpSession::Open({"UpdTest/1.0", HttpAccess::Direct, "", "", 0});
  auto conn = session.Connect("127.0.0.1", static_cast<uint16_t>(first.Port()), "anna", "s3cret", 0);
  auto req = conn.OpenRequest(Params("GET", "/r"));
  ASSERT_TRUE(req.Send()) << GetLastError();
  EXPECT_EQ(req.Query(HttpInfo::StatusCode).value_or(""), "401");
  const auto later = target.Requests();
  // One more than before: the target asked, and no second request followed with the connection's
  // credentials.
  ASSERT_EQ(later.size(), 3u);
  EXPECT_FALSE(later[2].HasHeader("Authorization"));
}

TEST(HttpRequest, AddedCredentialLinesStayWithTheirOrigin) {
  // Within the first server, on to another port, and back to the first: 307
  // keeps the method, the body and the send's own lines.
  const std::string back = "/away?back=";
  ScriptedHttpServer other(
      [&](const HttpRequestRecord& r) { return HttpReply::Redirect(307, r.target.substr(back.size())); });
  // The route is /start, /same, the other server, then /end. The way back is built from the Host
  // header the client sent, so it names this same origin.
  ScriptedHttpServer first([&](const HttpRequestRecord& r) {
    if (r.target == "/start") return HttpReply::Redirect(307, "/same");
    if (r.target == "/same")
      return HttpReply::Redirect(307, other.Url(back + "http://" + r.Header("Host") + "/end"));
    return HttpReply::Text(200, "the end");
  });
  auto c = Open(first.Port(), Params("POST", "/start"));
  // The unusual case of the names is part of the test: lines with credentials must be recognised
  // in any spelling.
  ASSERT_TRUE(c.request.AddHeaders(
      "authorization: Bearer t0ken\r\nPROXY-AUTHORIZATION: Basic eDp5\r\nX-Own: 1\r\n", HttpHeaderMode::Add));
  // The Cookie comes in with the send instead of AddHeaders, so both ways of adding lines are
  // covered. X-Own and X-Send are the counterparts that must travel to each hop.
  ASSERT_TRUE(c.request.Send("Cookie: session=42\r\nX-Send: 2\r\n", "form=1")) << GetLastError();
  EXPECT_EQ(ReadBody(c.request).data, "the end");

  std::vector<HttpRequestRecord> hops = first.Requests();
  ASSERT_EQ(hops.size(), 3u);
  ASSERT_EQ(other.Requests().size(), 1u);
  // The first server recorded /start, /same and /end. Inserting the other server's request at
  // index 2 restores the order in which the hops were made.
  hops.insert(hops.begin() + 2, other.Requests()[0]);
  // Once the route has left the origin the credentials stay off, even when a later hop returns
  // there. A redirect within the origin keeps them.
  const bool credentials[] = {true, true, false, false};  // the last one is back at the first origin
  for (size_t i = 0; i < hops.size(); ++i) {
    const HttpRequestRecord& r = hops[i];
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "form=1");
    EXPECT_EQ(r.Header("X-Own"), "1");
    EXPECT_EQ(r.Header("X-Send"), "2");
    EXPECT_EQ(r.HasHeader("Authorization"), credentials[i]);
    EXPECT_EQ(r.HasHeader("Proxy-Authorization"), credentials[i]);
    EXPECT_EQ(r.HasHeader("Cookie"), credentials[i]);
    if (credentials[i]) {
      EXPECT_EQ(r.Header("Authorization"), "Bearer t0ken");
      EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic eDp5");
      EXPECT_EQ(r.Header("Cookie"), "session=42");
    }
  }
}

namespace {

// Collects what a session reports. The callback keeps a pointer to this object, so it has to
// outlive the session; the tests declare it before opening one.
struct Notes {
  std::mutex mu;
  std::vector<std::tuple<uintptr_t, HttpStatus, std::string>> seen;
  HttpStatusCallback Callback() {
    return [this](uintptr_t context, HttpStatus status, std::string_view info) {
      // Guards the list, as the callback could be called from a thread other than the test's.
      std::lock_guard<std::mutex> lock(mu);
      // The text is copied into a string because the string_view owns nothing and may not be valid
      // after the call.
      seen.emplace_back(context, status, std::string(info));
    };
  }
};

// Redirects only "/a" and answers any other target with method, target and body, so one string
// shows what the followed request looked like. The capture is by value because the handler is used
// after the parameters are gone.
HttpHandler Redirecting(int status, const std::string& location) {
  return [=](const HttpRequestRecord& r) {
    if (r.target == "/a") return HttpReply::Redirect(status, location);
    return HttpReply::Text(200, r.method + " " + r.target + " " + r.body);
  };
}

}  // namespace

TEST(HttpRequest, RedirectIsFollowedAndReportedForAContext) {
  // A context of 0 turns the reports off but must not change how the redirect is followed.
  for (uintptr_t context : {uintptr_t{42}, uintptr_t{0}}) {
    ScriptedHttpServer server(Redirecting(302, "/b"));
    Notes notes;
    auto c = Open(server.Port(), Params("GET", "/a", 0, context));
    c.session.SetStatusCallback(notes.Callback());
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    EXPECT_EQ(c.request.Query(HttpInfo::StatusCode).value_or(""), "200");
    // The blank at the end stands before the empty body.
    EXPECT_EQ(ReadBody(c.request).data, "GET /b ");
    EXPECT_EQ(server.Requests().size(), 2u);
    if (context != 0) {
      ASSERT_EQ(notes.seen.size(), 1u);
      // The report carries the full address of the new target, though the Location header held
      // just "/b".
      EXPECT_EQ(notes.seen[0], std::make_tuple(context, HttpStatus::Redirect, server.Url("/b")));
    } else {
      EXPECT_TRUE(notes.seen.empty());
    }
  }
}

TEST(HttpRequest, RedirectsThatAreNotFollowedReachTheCaller) {
  struct Case {
    std::string location;
    uint32_t flags;
  };
  // The first row forbids redirects by flag. The others lead to schemes that are not followed
  // here: file stays out even with both redirect flags set, and https needs a flag of its own when
  // coming from http.
  for (const Case& k :
       {Case{"/b", HttpOpen::kNoAutoRedirect}, Case{"file:///etc/passwd", 0},
        Case{"file:///etc/passwd", HttpOpen::kIgnoreRedirectToHttp | HttpOpen::kIgnoreRedirectToHttps},
        Case{"ftp://127.0.0.1/x", 0}, Case{"https://127.0.0.1:1/x", 0}}) {
    ScriptedHttpServer server(Redirecting(302, k.location));
    Notes notes;
    auto c = Open(server.Port(), Params("GET", "/a", k.flags, 7));
    c.session.SetStatusCallback(notes.Callback());
    // A redirect that is not followed is no error: the 302 becomes the answer, and its Location
    // can be queried.
    ASSERT_TRUE(c.request.Send()) << k.location << " " << GetLastError();
    EXPECT_EQ(c.request.Query(HttpInfo::StatusCode).value_or(""), "302") << k.location;
    EXPECT_EQ(c.request.Query(HttpInfo::Location).value_or(""), k.location);
    EXPECT_EQ(server.Requests().size(), 1u) << k.location;
    // No report either, although the context of 7 would allow one.
    EXPECT_TRUE(notes.seen.empty()) << k.location;
  }
}

TEST(HttpRequest, RedirectToHttpsIsFollowedWithItsFlag) {
  // A port with no listener makes the result clear: the server itself answered, so a refused
  // connection can only come from the address in the redirect.
  const int closed = FreeLoopbackPort();
  ScriptedHttpServer server(Redirecting(302, "https://127.0.0.1:" + std::to_string(closed) + "/x"));
  auto c = Open(server.Port(), Params("GET", "/a", HttpOpen::kIgnoreRedirectToHttps));
  EXPECT_FALSE(c.request.Send());  // it went for the new address, where nothing listens
  EXPECT_EQ(GetLastError(), kErrorConnectionRefused);
}

TEST(HttpRequest, RedirectKeepsOrDropsTheBodyByStatus) {
  struct Case {
    int status;
    std::string answer;
  };
  // 301, 302 and 303 turn the POST into a GET without a body; 307 and 308 repeat method and body.
  // The GET rows therefore end in a blank with nothing after it.
  for (const Case& k : {Case{301, "GET /b "}, Case{302, "GET /b "}, Case{303, "GET /b "},
                        Case{307, "POST /b x=1"}, Case{308, "POST /b x=1"}}) {
    ScriptedHttpServer server(Redirecting(k.status, "/b"));
    auto c = Open(server.Port(), Params("POST", "/a"));
    ASSERT_TRUE(c.request.Send("Content-Type: application/x-www-form-urlencoded", "x=1")) << GetLastError();
    EXPECT_EQ(ReadBody(c.request).data, k.answer) << k.status;
    ASSERT_EQ(server.Requests().size(), 2u);
    // Content-Type describes the body, so it must go when the body goes and stay when it stays.
    EXPECT_EQ(server.Requests()[1].HasHeader("Content-Type"), k.status >= 307) << k.status;
  }
}

TEST(HttpRequest, EndlessRedirectsFail) {
  // "/a" leads back to itself, so only the layer's own limit can end the chain.
  ScriptedHttpServer server(Redirecting(302, "/a"));
  auto c = Open(server.Port(), Params("GET", "/a"));
  // Unlike a redirect that is not followed, running into the limit fails the send.
  EXPECT_FALSE(c.request.Send());
  EXPECT_EQ(GetLastError(), kErrorTooManyRedirects);
}

TEST(HttpRequest, KeepConnectionReusesTheSessionsConnectionAcrossRestarts) {
  ScriptedHttpServer server([](const HttpRequestRecord&) { return HttpReply::Text(200, "x"); });
  const uint32_t keep = HttpOpen::kKeepConnection;
  auto c = Open(server.Port(), Params("GET", "/1", keep));
  ASSERT_TRUE(c.request.Send());
  // The body is read to its end because a connection can carry the next request only once the
  // previous answer is off it.
  ReadBody(c.request);
  auto second = httptest::More(c, Params("GET", "/2", keep));
  ASSERT_TRUE(second.Send());
  ReadBody(second);
  // A restart: the request and the connection are closed, the session stays.
  second.Close();
  c.request.Close();
  c.connection.Close();
  // Only the session is left from the first two requests, so a reuse here shows that it is the
  // session that keeps the connection open.
  auto conn = c.session.Connect("127.0.0.1", static_cast<uint16_t>(server.Port()), "", "", 0);
  auto third = conn.OpenRequest(Params("GET", "/3", keep));
  ASSERT_TRUE(third.Send());
  ReadBody(third);
  // Another session has a cache of its own; without the flag every send connects anew.
  auto other = Open(server.Port(), Params("GET", "/4", keep));
  ASSERT_TRUE(other.request.Send());
  ReadBody(other.request);
  // Opened without the flag in a session whose kept connection is idle, and it must still not take
  // that one.
  auto fresh = httptest::More(other, Params("GET", "/5", 0));
  ASSERT_TRUE(fresh.Send());
  ReadBody(fresh);
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 5u);
  // The server counts its connections from 1. The first three requests share one, the other
  // session makes the second, and the request without the flag makes the third.
  EXPECT_EQ(r[0].connection, 1);
  EXPECT_EQ(r[1].connection, 1);
  EXPECT_EQ(r[2].connection, 1);
  EXPECT_EQ(r[3].connection, 2);
  EXPECT_EQ(r[4].connection, 3);
}

TEST(HttpRequest, CookiesStayWithTheirSessionUnlessTurnedOff) {
  // Any target but "/login" answers with the Cookie header it received, so an empty body means
  // that no cookie was sent.
  ScriptedHttpServer server([](const HttpRequestRecord& r) {
    if (r.target == "/login") return HttpReply::Text(200, "", "Set-Cookie: id=7; Path=/\r\n");
    return HttpReply::Text(200, r.Header("Cookie"));
  });
  auto c = Open(server.Port(), Params("GET", "/login"));
  ASSERT_TRUE(c.request.Send());
  auto with = httptest::More(c, Params("GET", "/next"));
  ASSERT_TRUE(with.Send());
  EXPECT_EQ(ReadBody(with).data, "id=7");
  // The session still holds the cookie, as the request before showed; the flag only keeps it from
  // being sent.
  auto without = httptest::More(c, Params("GET", "/next", HttpOpen::kNoCookies));
  ASSERT_TRUE(without.Send());
  EXPECT_EQ(ReadBody(without).data, "");
  // A new session starts without the cookies of the first.
  auto other = Open(server.Port(), Params("GET", "/next"));
  ASSERT_TRUE(other.request.Send());
  EXPECT_EQ(ReadBody(other.request).data, "");
}

TEST(HttpRequest, NoCookiesDoesNotStoreThemEither) {
  ScriptedHttpServer server([](const HttpRequestRecord& r) {
    if (r.target == "/login") return HttpReply::Text(200, "", "Set-Cookie: id=7; Path=/\r\n");
    return HttpReply::Text(200, r.Header("Cookie"));
  });
  // Here the flag is on the request whose answer sets the cookie. The next one goes without the
  // flag, so its empty Cookie can only mean that nothing was stored.
  auto c = Open(server.Port(), Params("GET", "/login", HttpOpen::kNoCookies));
  ASSERT_TRUE(c.request.Send());
  auto next = httptest::More(c, Params("GET", "/next"));
  ASSERT_TRUE(next.Send());
  EXPECT_EQ(ReadBody(next).data, "");
}

TEST(HttpRequest, OfflineSessionFailsItsSends) {
  ScriptedHttpServer server({HttpReply::Text(200, "x")});
  auto c = Open(server.Port(), {}, {"UpdTest/1.0", HttpAccess::Direct, "", "", kHttpSessionOffline});
  // Opening session, connection and request works offline; the failure comes with the send.
  ASSERT_TRUE(c.request);
  EXPECT_FALSE(c.request.Send());
  EXPECT_EQ(GetLastError(), kErrorOffline);
  // Once the server has answered a connection made after it, one made by the
  // offline send would have been counted too.
  auto probe = Open(server.Port());
  // The server has a single scripted reply, and this request takes it.
  ASSERT_TRUE(probe.request.Send());
  EXPECT_EQ(server.Connections(), 1) << "the offline send made no connection";
  // The mask singles out one bit of the state, so the other bits may be anything.
  EXPECT_EQ(HttpConnectedState() & kHttpStateDisconnectedByUser, 0u);  // Linux: never offline by choice
}

TEST(HttpRequest, ClosedHandlesRefuseEveryCall) {
  ScriptedHttpServer server({HttpReply::Text(200, "x")});
  auto c = Open(server.Port());
  c.connection.Close();  // closes the request under it too
  EXPECT_FALSE(c.request.Send());
  EXPECT_EQ(GetLastError(), kErrorBadHandle);
  // A call that would make an object gives an empty one on a closed handle, which tests as false.
  EXPECT_FALSE(c.connection.OpenRequest({}));
  EXPECT_FALSE(c.request.SetOption(HttpOption::ReceiveTimeout, 5u));
  // Closing works downwards only: the session above the closed connection still takes options.
  EXPECT_TRUE(c.session.SetOption(HttpOption::ReceiveTimeout, 5u));
  // The option takes a number, so text is refused with an error about the argument, distinct from
  // the one for a closed handle.
  EXPECT_FALSE(c.session.SetOption(HttpOption::ReceiveTimeout, "text"));  // wrong kind
  EXPECT_EQ(GetLastError(), kErrorInvalidArgument);
  // A request that was never opened behaves like a closed one: the call fails with the same error.
  HttpRequest empty;
  size_t n = 0;
  char b[4];
  EXPECT_FALSE(empty.Read(b, sizeof b, n));
  EXPECT_EQ(GetLastError(), kErrorBadHandle);
}
