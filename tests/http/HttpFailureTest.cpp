// How sends and reads fail: refused, reset, cut, stalled and garbage answers.
#include <gtest/gtest.h>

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
using std::chrono::milliseconds;

// Nothing listens on the port, so the connection is refused and the send itself fails. Without an
// answer there is no status either, and the query comes back empty.
TEST(HttpFailure, RefusedPortFailsTheSend) {
  auto c = Open(FreeLoopbackPort());
  EXPECT_FALSE(c.request.Send());
  EXPECT_EQ(GetLastError(), kErrorConnectionRefused);
  EXPECT_FALSE(c.request.Query(HttpInfo::StatusCode));
}

// One table per kind of broken answer.
struct BrokenAnswer {
  // Goes into the failure messages, since the cases of a table share one loop.
  const char* name;
  HttpReply reply;
  // What GetLastError must give right after the failed send.
  uint32_t error;
};

// Runs the cases one by one, each with its own server and client, so that neither a connection nor
// a failed state carries over to the next. The error is read straight after the send, before
// another call on the request could replace it.
void ExpectSendFails(const std::vector<BrokenAnswer>& cases) {
  for (const BrokenAnswer& k : cases) {
    ScriptedHttpServer server({k.reply});
    auto c = Open(server.Port());
    EXPECT_FALSE(c.request.Send()) << k.name;
    EXPECT_EQ(GetLastError(), k.error) << k.name;
  }
}

// Not a byte of an answer arrives. An orderly close counts the same as a reset here, because the
// request is still owed an answer.
TEST(HttpFailure, NoAnswerFailsTheSend) {
  ExpectSendFails({
      {"reset before headers", HttpReply::Raw("").EndWith(HttpReply::End::Reset), kErrorConnectionReset},
      {"closed before headers", HttpReply::Raw("").EndWith(HttpReply::End::Close), kErrorConnectionReset},
  });
}

// The status line is whole and says 200, but the blank line that ends the head is missing. A good
// status alone must not make the send succeed.
TEST(HttpFailure, HeadCutShortFailsTheSend) {
  ExpectSendFails({
      {"reset inside headers", HttpReply::Raw("HTTP/1.1 200 OK\r\nContent-Le").EndWith(HttpReply::End::Reset),
       kErrorConnectionReset},
  });
}

// The blank line is there, so the head is complete and the failure comes from the form of its
// first line. Hence the error differs from that of a head cut short.
TEST(HttpFailure, GarbageStatusLineFailsTheSend) {
  ExpectSendFails({
      {"garbage status line", HttpReply::Raw("HELLO THERE\r\n\r\nbody").EndWith(HttpReply::End::Close),
       kErrorBadAnswer},
  });
}

TEST(HttpFailure, MalformedHeadsFailTheSend) {
  // Each would frame or report the answer other than the server meant it:
  // a body taken as empty or cut, a status read from its first digits, a
  // line end hidden in a value.
  const std::string body = "0123456789";
  // Takes header lines that already end in CRLF and adds the blank line and the ten body bytes.
  // The answers are therefore complete apart from the one defect under test.
  auto with = [&](const std::string& head) {
    return HttpReply::Raw(head + "\r\n" + body).EndWith(HttpReply::End::Close);
  };
  // Read leniently, 0x5 stops at the x and gives 0, an empty body. 18446744073709551621 is 2^64 +
  // 5 and would wrap to 5, cutting the ten bytes in half. 2000 would pass for 200 after three
  // digits.
  ExpectSendFails({
      {"hex length", with("HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n"), kErrorBadAnswer},
      {"signed length", with("HTTP/1.1 200 OK\r\nContent-Length: +5\r\n"), kErrorBadAnswer},
      {"length beyond 64 bits", with("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551621\r\n"),
       kErrorBadAnswer},
      {"four-digit status", with("HTTP/1.1 2000 OK\r\nContent-Length: 10\r\n"), kErrorBadAnswer},
      {"bare CR in a value", with("HTTP/1.1 200 OK\r\nX-Note: a\rb\r\nContent-Length: 10\r\n"),
       kErrorBadAnswer},

  });
}

// Bytes keep coming, so a limit on silence cannot end this send. The expected error is a bad
// answer, not a time-out: the client has to give up on the head itself.
TEST(HttpFailure, AHeadThatNeverEndsFailsTheSend) {
  ExpectSendFails({
      {"endless head",
       HttpReply::Raw("HTTP/1.1 200 OK\r\n")
           .Then("X-Filler: 0123456789\r\n")
           .EndWith(HttpReply::End::Endless),
       kErrorBadAnswer},
  });
}

// The two interim heads and the final answer come in one reply, so the client must go on parsing
// in bytes it may already hold. Status and body have to be those of the 200, not of the 103 or 100
// before it.
TEST(HttpFailure, InterimAnswersAreSkipped) {
  ScriptedHttpServer server(
      {HttpReply::Raw("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                      "HTTP/1.1 100 Continue\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")});
  auto c = Open(server.Port());
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_EQ(c.request.Query(HttpInfo::StatusCode).value_or(""), "200");
  auto b = ReadBody(c.request);
  EXPECT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.data, "hello");

  // The answer after them is a redirect: followed as any other.
  ScriptedHttpServer redirecting([](const HttpRequestRecord& r) {
    // The first request gets the redirect and the one for /b gets the page. Testing for /b is what
    // ends the chain; otherwise the redirect would lead to itself.
    return r.target == "/b" ? HttpReply::Text(200, "b")
                            : HttpReply::Raw(
                                  "HTTP/1.1 103 Early Hints\r\n\r\n"
                                  "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n");
  });
  auto d = Open(redirecting.Port());
  ASSERT_TRUE(d.request.Send()) << GetLastError();
  EXPECT_EQ(d.request.Query(HttpInfo::StatusCode).value_or(""), "200");
  EXPECT_EQ(ReadBody(d.request).data, "b");
}

TEST(HttpFailure, DifferingContentLengthsAreABrokenAnswer) {
  // Answered by the first and framed by the last, such an answer could hide a
  // second one in its body; equal repeats say nothing new.
  struct Case {
    const char* lengths;
    bool ok;
  };
  // Both orders of 10 and 20 are tried, so taking the first, the last, the smaller or the larger
  // value fails at least one case. A comma list must be treated like repeated lines.
  for (const Case& k :
       {Case{"Content-Length: 10\r\nContent-Length: 20\r\n", false},
        Case{"Content-Length: 20\r\nContent-Length: 10\r\n", false},
        Case{"Content-Length: 10, 20\r\n", false}, Case{"Content-Length: 10\r\nContent-Length: 10\r\n", true},
        Case{"Content-Length: 10, 10\r\n", true}}) {
    ScriptedHttpServer server({HttpReply::Head(std::string("HTTP/1.1 200 OK\r\n") + k.lengths)
                                   .Then("0123456789")
                                   .EndWith(HttpReply::End::Close)});
    auto c = Open(server.Port());
    const bool sent = c.request.Send();
    EXPECT_EQ(sent, k.ok) << k.lengths;
    if (!k.ok) {
      EXPECT_EQ(GetLastError(), kErrorBadAnswer) << k.lengths;
      // A rejected answer must not leave one of its disputed lengths behind for the caller.
      EXPECT_FALSE(c.request.Query(HttpInfo::ContentLength)) << k.lengths;
      continue;
    }
    // Equal repeats are reported as the single value 10, not as the list 10, 10.
    EXPECT_EQ(c.request.Query(HttpInfo::ContentLength).value_or(""), "10") << k.lengths;
    auto b = ReadBody(c.request);
    EXPECT_TRUE(b.ok) << k.lengths << " " << b.error;
    EXPECT_EQ(b.data, "0123456789") << k.lengths;
  }
}

TEST(HttpFailure, BodyCutShortFailsTheReadThatHitsTheCut) {
  // 6000 bytes fill one block of 4096 and leave 1904 for a second, and fall short of the 10000
  // announced.
  const std::string part(6000, 'p');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n";
  struct Case {
    const char* name;
    HttpReply reply;
  };
  const std::vector<Case> cases = {
      // All of it arrives inside the send: success at the headers, the bytes, then the failure.
      {"reset with the headers", HttpReply::Head(head).Then(part).EndWith(HttpReply::End::Reset)},
      {"closed with the headers", HttpReply::Head(head).Then(part).EndWith(HttpReply::End::Close)},
      {"reset while reading", HttpReply::Head(head)
                                  .Then(part.substr(0, 1000))
                                  .Then(milliseconds(30), part.substr(1000))
                                  .EndWith(HttpReply::End::Reset)},
      {"closed while reading",
       HttpReply::Head(head).Then(milliseconds(30), part).EndWith(HttpReply::End::Close)},
  };
  for (const Case& k : cases) {
    ScriptedHttpServer server({k.reply});
    auto c = Open(server.Port());
    ASSERT_TRUE(c.request.Send()) << k.name << " " << GetLastError();
    auto b = ReadBody(c.request);
    EXPECT_FALSE(b.ok) << k.name;
    EXPECT_EQ(b.error, kErrorConnectionReset) << k.name;
    // Bytes that arrived before the cut still reach the caller, after a reset as after a close.
    EXPECT_EQ(b.data, part) << k.name;
    // Full blocks up to the cut, then what came before it.
    EXPECT_EQ(b.counts, (std::vector<size_t>{4096, 1904})) << k.name;
    // Starts at 1 so that the check for 0 below proves the failed read wrote the count.
    size_t n = 1;
    char x[8];
    EXPECT_FALSE(c.request.Read(x, sizeof x, n)) << k.name;  // and it stays failed
    EXPECT_EQ(n, 0u);
  }
}

// Hex 1770 is 6000, so the chunk itself is complete. What is missing is the zero-size chunk that
// ends the body; without it a close is a cut, even on a chunk boundary.
TEST(HttpFailure, ChunkedBodyCutShortFailsTheReadThatHitsTheCut) {
  const std::string part(6000, 'p');
  ScriptedHttpServer server({HttpReply::Head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n")
                                 .Then("1770\r\n" + part + "\r\n")
                                 .EndWith(HttpReply::End::Close)});
  auto c = Open(server.Port());
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  auto b = ReadBody(c.request);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.error, kErrorConnectionReset);
  EXPECT_EQ(b.data, part);
}

// With neither a length nor chunks, the close is the one mark of the end. The same close fails the
// read where a length promised more.
TEST(HttpFailure, WithoutALengthTheCloseEndsTheBody) {
  ScriptedHttpServer server(
      {HttpReply::Head("HTTP/1.1 200 OK\r\n").Then("all of it").EndWith(HttpReply::End::Close)});
  auto c = Open(server.Port());
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  auto b = ReadBody(c.request);
  EXPECT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.data, "all of it");
}

// The length is checked along with the head, so the error shows in the send and not in a later
// read.
TEST(HttpFailure, ContentLengthThatIsNotANumberFailsTheSend) {
  ScriptedHttpServer server({HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: many\r\n")
                                 .Then("abc")
                                 .EndWith(HttpReply::End::Close)});
  auto c = Open(server.Port());
  EXPECT_FALSE(c.request.Send());
  EXPECT_EQ(GetLastError(), kErrorBadAnswer);
}

TEST(HttpFailure, StallBeyondTheReceiveTimeoutFails) {
  {  // before the headers
    ScriptedHttpServer server({HttpReply::Raw("").EndWith(HttpReply::End::Stall)});
    auto c = Open(server.Port());
    ASSERT_TRUE(c.request.SetOption(HttpOption::ReceiveTimeout, 300u));
    EXPECT_FALSE(c.request.Send());
    EXPECT_EQ(GetLastError(), kErrorTimedOut);
  }
  {  // inside the body; the time-out set on the session holds for its requests
    ScriptedHttpServer server({HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n")
                                   .Then("first")
                                   .EndWith(HttpReply::End::Stall)});
    auto c = Open(server.Port());
    // Set after the request was opened but before it is sent, and still in force for it.
    ASSERT_TRUE(c.session.SetOption(HttpOption::ReceiveTimeout, 300u));
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    auto b = ReadBody(c.request);
    EXPECT_EQ(b.data, "first");
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error, kErrorTimedOut);
  }
}

TEST(HttpFailure, SlowButSteadyBodyOutlastsTheReceiveTimeout) {
  // The limit is on silence, not on the whole transfer.
  // Gaps far below the limit (a busy machine may stretch them), the whole well beyond it.
  HttpReply reply = HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 15\r\n");
  // 15 gaps of 100 ms make about 1500 ms in all, beyond the limit of 1000 ms, while a single gap
  // is a tenth of it.
  for (int i = 0; i < 15; ++i) reply.Then(milliseconds(100), "x");
  ScriptedHttpServer server({reply});
  auto c = Open(server.Port());
  ASSERT_TRUE(c.request.SetOption(HttpOption::ReceiveTimeout, 1000u));
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  auto b = ReadBody(c.request);
  EXPECT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.data, std::string(15, 'x'));
}

// A header line that takes far longer than the limit to arrive, one byte at
// a time with gaps far below it (a busy machine may stretch them).
constexpr milliseconds kSilenceLimit(1000), kDripGap(100);
// Leaves the X-Slow line open, without its CRLF. The caller decides how it goes on: with the rest
// of the answer or with a stall. The 25 gaps add up to 2500 ms against a limit of 1000 ms.
HttpReply Dripping() {
  HttpReply dripping = HttpReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Slow: ");
  for (int i = 0; i < 25; ++i) dripping.Then(kDripGap, "z");
  return dripping;
}

TEST(HttpFailure, TheReceiveTimeoutIsATimeOfSilence) {
  HttpReply whole = Dripping();
  // Ends the X-Slow line and the head, then sends the two bytes that Content-Length announced.
  whole.Then("\r\n\r\nok");
  ScriptedHttpServer server({whole});
  auto c = Open(server.Port());
  ASSERT_TRUE(c.request.SetOption(HttpOption::ReceiveTimeout, static_cast<uint32_t>(kSilenceLimit.count())));
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  // The raw head includes its closing blank line. All 25 drips must be in it, so none was lost
  // between the partial receives.
  EXPECT_EQ(c.request.Query(HttpInfo::RawHeadersCrlf).value_or(""),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Slow: " + std::string(25, 'z') + "\r\n\r\n");
  EXPECT_EQ(ReadBody(c.request).data, "ok");
}

TEST(HttpFailure, AHeadThatStopsIsCutOnceTheLimitPassedSinceItsLastByte) {
  HttpReply stops = Dripping();
  stops.EndWith(HttpReply::End::Stall);
  ScriptedHttpServer server({stops});
  auto c = Open(server.Port());
  ASSERT_TRUE(c.request.SetOption(HttpOption::ReceiveTimeout, static_cast<uint32_t>(kSilenceLimit.count())));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.request.Send());
  EXPECT_EQ(GetLastError(), kErrorTimedOut);
  const auto took = std::chrono::steady_clock::now() - start;
  // At least 2500 + 1000 - 50 = 3450 ms. A limit counted from the start of the send would strike
  // at 1000 ms and fail here; the 50 ms allow for timer inaccuracy.
  EXPECT_GE(took, 25 * kDripGap + kSilenceLimit - milliseconds(50));
  EXPECT_LT(took, 25 * kDripGap + kSilenceLimit + std::chrono::seconds(5));
}

TEST(HttpFailure, AStalledHandshakeIsCutByTheReceiveTimeout) {
  auto listener = LoopbackListener::Open();  // takes connections, never answers the TLS greeting
  ASSERT_TRUE(listener);
  HttpRequestParams p;
  p.flags = HttpOpen::kSecure;
  auto c = Open(listener->Port(), p);
  ASSERT_TRUE(c.request.SetOption(HttpOption::ConnectTimeout, 30000u));
  // Far below the connect limit of 30 s, so the time taken tells which of the two ended the
  // handshake: the 10 s checked below lie between them.
  ASSERT_TRUE(c.request.SetOption(HttpOption::ReceiveTimeout, 500u));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.request.Send());
  EXPECT_EQ(GetLastError(), kErrorTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
      << "long before the connect time-out";
}

TEST(HttpFailure, HandshakeThatNeverEndsFailsAtTheConnectTimeout) {
  // The scripted server takes the TLS greeting for an unfinished request and waits.
  ScriptedHttpServer server(std::vector<HttpReply>{});
  HttpRequestParams p;
  p.flags = HttpOpen::kSecure;
  auto c = Open(server.Port(), p);
  // The TCP connection comes about at once, so this limit must cover the TLS handshake too, not
  // just connecting.
  ASSERT_TRUE(c.request.SetOption(HttpOption::ConnectTimeout, 300u));
  EXPECT_FALSE(c.request.Send());
  EXPECT_EQ(GetLastError(), kErrorTimedOut);
}

TEST(HttpFailure, BodyThatNobodyReadsFailsAtTheSendTimeout) {
  auto listener = LoopbackListener::Open();  // takes connections, never reads
  ASSERT_TRUE(listener);
  HttpRequestParams p;
  p.verb = "POST";
  auto c = Open(listener->Port(), p);
  ASSERT_TRUE(c.request.SetOption(HttpOption::SendTimeout, 300u));
  // 64 MiB is more than the socket buffers are expected to take, so the send blocks while writing.
  // A small body would fit into them, and the call would then wait for an answer under the receive
  // limit instead.
  EXPECT_FALSE(c.request.Send("", std::string(64u << 20, 'b')));
  EXPECT_EQ(GetLastError(), kErrorTimedOut);
}
