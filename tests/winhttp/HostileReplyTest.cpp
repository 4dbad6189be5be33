// Servers that misbehave, played by the scripted server: every reply ends the
// transfer with one ending and its own event, and no ending says Done unless
// the memory stream or the output file holds exactly the resource's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/ScriptedHttpServer.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;
using namespace std::chrono_literals;
using testsupport::HttpHandler;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::ReadFile;
using testsupport::ScriptedHttpServer;
using Ev = std::vector<std::string>;

namespace {

const std::string kContent = Pattern(30000, 3);
// Where ReadRange starts. The resumed file already holds bytes 10000 to 19999, so its first 10000
// bytes asked for overlap what is on disk.
constexpr uint32_t kResumeAt = 10000;
constexpr size_t kHeld = 20000;  // more than a block past kResumeAt, so the first block can be compared

// A 206 with the given Content-Range and the bytes of kContent it names (or
// `count` bytes from `from` when the range is a lie).
HttpReply Partial(const std::string& contentRange, size_t from, size_t count) {
  // The header and the body are independent, which is what lets a row contradict itself: "bytes
  // 10000-29999/30000" names 20000 bytes while count sends 4196. The start must not lie past the
  // end of kContent, or substr throws; a count that is too large is cut there.
  return HttpReply::Text(206, kContent.substr(from, count), "Content-Range: " + contentRange + "\r\n");
}

// Answers the resume's range with `bad`, and everything else as a server that
// keeps to ranges does.
HttpHandler ResumeAnsweredWith(HttpReply bad) {
  // The reply is captured by copy because the handler is called long after this function has
  // returned.
  return [bad](const HttpRequestRecord& r) {
    // Matches only the open range "bytes=10000-". A restart without a Range header falls through
    // to the honest handler, so the transfer can still finish with the right bytes.
    if (r.Header("Range") == "bytes=" + std::to_string(kResumeAt) + "-") return bad;
    return testsupport::RangeHandler(kContent)(r);
  };
}

// Sends the chunks exactly as given, broken sizes included, and then closes. A body without its
// last chunk therefore ends in a close and not in silence.
HttpReply Chunked(const std::string& chunks) {
  return HttpReply::Head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n")
      .Then(chunks)
      .EndWith(HttpReply::End::Close);
}

// One misbehaving server and the outcome it must lead to. The fields from httpError on have
// defaults, so a row that only reads into memory can stop after its endings.
struct Row {
  // Also the source of the test's name through NameOf, so two rows must differ in more than
  // punctuation.
  const char* name;
  HttpHandler server;
  std::string resource;  // what the address really holds
  Ev endings;            // the events without Progress
  // 0 means that no code is compared.
  int httpError = 0;     // OnHTTPError's code, when raised
  // How the transfer starts: Read into memory, ReadRange from kResumeAt into
  // an output file that holds kContent up to kHeld, or ReadRange from
  // kResumeAt into memory.
  enum Start { kRead, kResumeFile, kRangeInMemory } start = kRead;
  // Runs on the new component before the address and the output file are set.
  std::function<void(TWinHTTP&)> setup = {};
  // Further checks of the events' arguments and of the requests received.
  std::function<void(const Recorded&, const std::vector<HttpRequestRecord>&)> check = {};
};

// Gives the same reply to each request, whatever it asks for. A retry or restart meets the same
// answer again, so these rows also show that the component stops asking.
HttpHandler Always(HttpReply reply) {
  return [reply](const HttpRequestRecord&) { return reply; };
}

// The line between the two main failures is the head: a reply whose head is broken, refused or
// never complete ends in HostUnreachable, one that fails after a usable head in ConnLost. Replies
// with a status the component cannot use end in HTTPError, each of the three followed by AnyError.
std::vector<Row> Rows() {
  const std::string ten = "0123456789";
  const Ev connLost{"ConnLost", "AnyError"};
  const Ev unreachable{"HostUnreachable", "AnyError"};
  const Ev httpError{"HTTPError", "AnyError"};
  // Keeps the rows with a stalled server short. The server never closes there, so only the
  // component's own time-out can end the transfer.
  auto shortTimeOut = [](TWinHTTP& h) { h.Timeouts()->ReceiveTimeout = 300; };
  return {
      // Lengths.
      {"body longer than its length: the announced bytes are the body",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n")
                  .Then(ten + "EXTRA-BYTES")
                  .EndWith(HttpReply::End::Close)),
       ten,
       {"Done"}},
      {"body shorter than its length, then a reset",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n")
                  .Then(kContent.substr(0, 6000))
                  .EndWith(HttpReply::End::Reset)),
       kContent.substr(0, 10000),
       connLost,
       0,
       Row::kRead,
       {},
       [](const Recorded& r, const std::vector<HttpRequestRecord>&) {
         // The size reported is the announced one, not the number of bytes that came.
         EXPECT_EQ(r.connLostFileSize, 10000);
         // Only bounds are checked, since a reset can discard bytes that had arrived but were not
         // yet read. After an orderly close the count is exact, as the row with the length past 32
         // bits checks.
         EXPECT_GT(r.connLostBytesRead, 0);
         EXPECT_LE(r.connLostBytesRead, 6000);
       }},
      {"body shorter than its length, then an orderly close",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n")
                  .Then(kContent.substr(0, 6000))
                  .EndWith(HttpReply::End::Close)),
       kContent.substr(0, 10000), connLost},
      {"length past 32 bits, body cut",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n")
                  .Then(kContent.substr(0, 6000))
                  .EndWith(HttpReply::End::Close)),
       "", connLost, 0, Row::kRead,
       // Within the memory bound, whatever the machine.
       [](TWinHTTP& h) { h.SetMaxMemoryBody(int64_t{8} << 30); },
       [](const Recorded& r, const std::vector<HttpRequestRecord>&) {
         // The length 5000000000 does not fit the event's 32-bit size; cut to its low 32 bits it
         // would read as 705032704. The setup raises the memory limit to 8 GiB, above that length,
         // so the transfer starts and fails by the close and not by the limit.
         EXPECT_EQ(r.connLostFileSize, INT32_MAX) << "the largest Integer for a length past its range";
         EXPECT_EQ(r.connLostBytesRead, 6000);
       }},
      {"two different Content-Length headers",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 20\r\n")
                  .Then(ten)
                  .EndWith(HttpReply::End::Close)),
       ten, unreachable},
      // Heads that would frame or report the answer other than the server meant it.
      {"length written in hex",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n")
                  .Then(ten)
                  .EndWith(HttpReply::End::Close)),
       ten, unreachable},
      {"length with a sign",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: +5\r\n")
                  .Then(ten)
                  .EndWith(HttpReply::End::Close)),
       ten, unreachable},
      {"length of 2^64 + 5",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551621\r\n")
                  .Then(ten)
                  .EndWith(HttpReply::End::Close)),
       ten, unreachable},
      {"status of four digits",
       Always(HttpReply::Head("HTTP/1.1 2000 OK\r\nContent-Length: 10\r\n")
                  .Then(ten)
                  .EndWith(HttpReply::End::Close)),
       ten, unreachable},
      {"bare CR inside a header value",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nX-Note: a\rb\r\nContent-Length: 10\r\n")
                  .Then(ten)
                  .EndWith(HttpReply::End::Close)),
       ten, unreachable},
      {"interim answers before the answer",
       Always(HttpReply::Raw("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                             "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" +
                             ten)),
       ten,
       {"Done"}},
      // Chunked bodies.
      {"chunked body", Always(Chunked("4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n")), ten, {"Done"}},
      {"chunked body with a size that is no number",
       Always(Chunked("4\r\n0123\r\nzz\r\n456789\r\n0\r\n\r\n")), ten, connLost},
      {"chunked body cut before its last chunk", Always(Chunked("4\r\n0123\r\n6\r\n456789\r\n")), ten,
       connLost},
      // Heads that are no HTTP.
      {"reset before the answer", Always(HttpReply::Raw("").EndWith(HttpReply::End::Reset)), ten,
       unreachable},
      {"non-HTTP status line", Always(HttpReply::Raw("NONSENSE\r\n\r\n").EndWith(HttpReply::End::Close)), ten,
       unreachable},
      {"1 MiB of headers", Always(HttpReply::Text(200, ten, "X-Big: " + std::string(1 << 20, 'h') + "\r\n")),
       ten, unreachable},
      // Silence before, inside and after the head, and inside the body.
      {"stall before the head", Always(HttpReply::Raw("").EndWith(HttpReply::End::Stall)), ten, unreachable,
       0, Row::kRead, shortTimeOut},
      {"stall inside the head",
       Always(HttpReply::Raw("HTTP/1.1 200 OK\r\nContent-Le").EndWith(HttpReply::End::Stall)), ten,
       unreachable, 0, Row::kRead, shortTimeOut},
      {"stall after the head",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n").EndWith(HttpReply::End::Stall)),
       ten, connLost, 0, Row::kRead, shortTimeOut},
      {"stall inside the body",
       Always(HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n")
                  .Then("01234")
                  .EndWith(HttpReply::End::Stall)),
       ten, connLost, 0, Row::kRead, shortTimeOut},
      {"a head that drips, never silent as long as the time-out",
       [&] {
         // The head is left open inside a header value, so the component has to keep waiting for
         // its end.
         HttpReply r = HttpReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Slow: ");
         // Twelve pieces 100 ms apart take about 1200 ms, twice the time-out of 600 set below,
         // while no single gap comes near it. The row fails if the time-out is applied to the head
         // as a whole instead of to each silence.
         for (char c : std::string("abcdefghijkl")) r.Then(100ms, std::string(1, c));
         // Ends the header line and the head, then sends the ten bytes announced.
         r.Then("\r\n\r\n" + ten);
         return Always(r);
       }(),
       ten,
       {"Done"},
       0,
       Row::kRead,
       [](TWinHTTP& h) { h.Timeouts()->ReceiveTimeout = 600; }},
      // Answers that never give in.
      {"416 forever",
       Always(HttpReply::Text(416, "", "Content-Range: bytes */30000\r\n")),
       kContent,
       httpError,
       416,
       Row::kResumeFile,
       {},
       [](const Recorded&, const std::vector<HttpRequestRecord>& r) {
         // Has to stop the check when it fails, because the next line reads the third request.
         ASSERT_EQ(r.size(), 3u) << "the range, the size request, the whole resource once";
         EXPECT_FALSE(r[2].HasHeader("Range"));
       }},
      {"401 forever, the handler gives up after three tries",
       Always(HttpReply::Text(401, "denied", "WWW-Authenticate: Basic realm=\"r\"\r\n")), ten, httpError, 401,
       Row::kRead,
       [](TWinHTTP& h) {
         // The count is shared with the handler, which is called after this setup has returned; a
         // plain local would be gone by then.
         auto asked = std::make_shared<int>(0);
         h.OnPasswordRequest = [&h, asked](platform::TObject*, const std::string&, bool& again) {
           h.SetUsername("u");
           // Another password on each call: p0, p1, p2, p3.
           h.SetPassword("p" + std::to_string(*asked));
           // The count goes up before it is compared, so calls one to three ask for another try
           // and the fourth gives up. One first request and three repeats make the four requests
           // checked below.
           again = ++*asked <= 3;
         };
       },
       [](const Recorded&, const std::vector<HttpRequestRecord>& r) { EXPECT_EQ(r.size(), 4u); }},
      // 206 answers that do not answer the range asked for.
      {"206 to a request without a range", Always(Partial("bytes 0-9/30000", 0, 10)), kContent, httpError,
       206},
      {"206 for another range than the Range setting asked for", Always(Partial("bytes 0-99/30000", 0, 100)),
       kContent, httpError, 206, Row::kRead,
       [](TWinHTTP& h) {
         // Asks for bytes 100 to 199, while the server sends 0 to 99. Both are 100 bytes long, so
         // only the positions in Content-Range show that the answer is wrong.
         h.Range()->StartRange = 100;
         h.Range()->EndRange = 199;
       }},
      {"range into memory answered by a 206 that starts elsewhere: start over",
       ResumeAnsweredWith(Partial("bytes 0-19999/30000", 0, 20000)),
       kContent,
       {"Done"},
       0,
       Row::kRangeInMemory,
       {},
       [](const Recorded&, const std::vector<HttpRequestRecord>& r) {
         // One request for the range and one for the whole. The stream must then equal kContent,
         // so none of the 20000 bytes of the first answer may remain in front of it.
         ASSERT_EQ(r.size(), 2u);
         EXPECT_FALSE(r[1].HasHeader("Range")) << "the restart asks for everything";
       }},
      {"range into memory answered by a 206 that satisfies no range (*/length): start over",
       ResumeAnsweredWith(Partial("bytes */30000", kResumeAt, 20000)),
       kContent,
       {"Done"},
       0,
       Row::kRangeInMemory},
      {"resume answered by a 206 that stops short of the end",
       ResumeAnsweredWith(Partial("bytes 10000-14195/30000", kResumeAt, 4196)),
       kContent,
       {"Done"},
       0,
       Row::kResumeFile},
      {"resume answered by a 206 whose length is not its range's",
       ResumeAnsweredWith(Partial("bytes 10000-29999/30000", kResumeAt, 4196)),
       kContent,
       {"Done"},
       0,
       Row::kResumeFile},
      {"resume answered by a 206 that starts elsewhere, twice",
       Always(Partial("bytes 5000-29999/30000", 5000, 25000)),
       kContent,
       httpError,
       206,
       Row::kResumeFile,
       {},
       [](const Recorded&, const std::vector<HttpRequestRecord>& r) {
         // This server sends its 206 even to the restart, which has no Range header. That second
         // 206 must end the transfer with an error, or the component would start over without end.
         EXPECT_EQ(r.size(), 2u) << "one restart, no loop";
       }},
  };
}

// GoogleTest finds this by the type's namespace and uses it in its messages; otherwise it would
// print the raw bytes of the row.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// One test a reply, named after it, so that a run can leave one out.
class HostileReply : public TransferFixture, public ::testing::WithParamInterface<Row> {};

// GoogleTest allows only letters, digits and underscores in these names and requires them to be
// unique. Each run of other characters becomes one underscore, with none at either end: "length of
// 2^64 + 5" becomes "length_of_2_64_5".
std::string NameOf(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    const bool word = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (word)
      name += *c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

}  // namespace

// Starts the row's server, sets up a new component, begins the transfer in the row's way and pumps
// until it has ended. Then the endings are compared, and after Done the bytes too, so a transfer
// that reports success with a short or mixed body fails here.
TEST_P(HostileReply, EndsOnceWithItsEventAndDoneOnlyWithEveryByte) {
  const Row& row = GetParam();
  ScriptedHttpServer server(row.server);
  // Must come before the setup and all other uses of http_, which apply to the component it
  // provides.
  Fresh();
  if (row.setup) row.setup(*http_);
  http_->SetURL(server.Url("/hostile.bin"));
  const std::string held = kContent.substr(0, kHeld);
  if (row.start == Row::kResumeFile) {
    // The file has to hold its first 20000 bytes before the transfer starts, since that is what
    // the resume continues.
    dir_.Write("OUT.EXE", held);
    http_->SetOutputFileName(Out());
  }
  if (row.start == Row::kRead) {
    ASSERT_TRUE(http_->Read(false));
  } else {
    // The end of 0 asks for everything from kResumeAt on, sent as "bytes=10000-", the text
    // ResumeAnsweredWith looks for.
    ASSERT_TRUE(http_->ReadRange(kResumeAt, 0, false));
  }
  // The events arrive while messages are pumped, so nothing below may be read earlier. If no
  // ending comes, the events received so far are printed.
  ASSERT_TRUE(PumpUntil([&] { return Ended(); })) << ::testing::PrintToString(rec_.events);

  const Ev endings = Endings();
  // Compares the full list in order, so an extra, missing or repeated ending fails.
  EXPECT_EQ(endings, row.endings);
  if (row.httpError != 0) {
    EXPECT_EQ(rec_.httpErrorCode, row.httpError);
  }
  if (std::find(endings.begin(), endings.end(), "Done") != endings.end()) {
    if (row.start == Row::kResumeFile) {
      EXPECT_TRUE(SameBytes(ReadFile(Out()), row.resource)) << "the output file";
    } else {
      EXPECT_TRUE(SameBytes(rec_.doneBody, row.resource)) << "the stream";
    }
    // The full size of the resource, also for the transfers that began at kResumeAt.
    EXPECT_EQ(rec_.doneFileSize, static_cast<int>(row.resource.size()));
  } else if (row.start == Row::kResumeFile) {
    // All 20000 bytes must still be there: neither a bad answer nor the failed restart may have
    // cut or overwritten the file.
    EXPECT_TRUE(SameBytes(ReadFile(Out()), held)) << "a failed resume leaves the file as it was";
  }
  // Runs last of the comparisons, when the events and the server's record of requests belong to a
  // finished transfer.
  if (row.check) row.check(rec_, server.Requests());
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileReply, ::testing::ValuesIn(Rows()), NameOf);
