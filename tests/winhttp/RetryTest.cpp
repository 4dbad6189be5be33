// Transfers with further attempts against a scripted server that fails:
// cut and reset bodies resumed with If-Range, busy answers waited out,
// answers to a resume that do not continue the body, and the endings when
// every attempt fails. Each case checks the events, the requests and the
// bytes of the body, in memory and in the output file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/Settle.h"
#include "tests/winhttp/ComponentFixture.h"
#include "winhttp/HttpDate.h"

using namespace componenttest;
using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::ScriptedHttpServer;
using Ev = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kSize = 100000;
constexpr size_t kCut = 40000;  // 40 % of the body
const std::string kTag = "\"v1\"";
const std::string kDate = "Fri, 18 Dec 2026 06:00:00 GMT";

const std::string& Content() {
  static const std::string c = Pattern(kSize);
  return c;
}
const std::string& Changed() {
  static const std::string c = Pattern(kSize + 500, 11);
  return c;
}

std::string Validators(const std::string& etag, const std::string& modified) {
  std::string h;
  if (!etag.empty()) h += "ETag: " + etag + "\r\n";
  if (!modified.empty()) h += "Last-Modified: " + modified + "\r\n";
  return h;
}

// The whole body, cut after `cut` bytes (closed, or reset after a moment).
HttpReply Cut(size_t cut, const std::string& validators, bool reset = false) {
  return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n" + validators)
      .Then(Content().substr(0, cut))
      .Then(reset ? 100ms : 0ms, "")
      .EndWith(reset ? HttpReply::End::Reset : HttpReply::End::Close);
}

// A 206 of the rest from where the request asks, up to `until` (the end:
// kSize); the Content-Range may be given wrong on purpose.
HttpReply Rest(const HttpRequestRecord& r, const std::string& validators, size_t until = kSize,
               long startShift = 0, long totalShift = 0) {
  const size_t from = r.RangeStart().value_or(0);
  HttpReply reply =
      HttpReply::Head("HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(kSize - from) +
                      "\r\nContent-Range: bytes " + std::to_string(static_cast<long>(from) + startShift) +
                      "-" + std::to_string(kSize - 1) + "/" +
                      std::to_string(static_cast<long>(kSize) + totalShift) + "\r\n" + validators);
  reply.Then(Content().substr(from, until - from));
  if (until < kSize) reply.EndWith(HttpReply::End::Close);
  return reply;
}

HttpReply Whole(const std::string& body, const std::string& validators) {
  return HttpReply::Text(200, body, validators);
}

using Script = std::function<HttpReply(size_t n, const HttpRequestRecord& r)>;  // n: 0-based request

struct Case {
  const char* name;
  int retries;
  Script script;
  size_t requests;             // the server saw this many
  Ev endings;                  // the events without OnProgress
  std::string body;            // the body OnDone holds (or the file)
  std::vector<bool> ranged;    // per request after the first: it asked for the rest with If-Range
  std::string ifRange;         // the validator those requests named
  bool anew = false;           // the body came again from byte 0, once
  int maxDelay = 20;           // RetryMaxDelay
  Clock::duration atLeast{0};  // the pauses took at least this long
};

class Retry : public TransferFixture {
 protected:
  void RunCase(const Case& c, bool toFile) {
    SCOPED_TRACE(std::string(c.name) + (toFile ? ", into a file" : ", into memory"));
    Fresh();
    // The fixture's OnDone starts the next transfer; here it must not ask the server.
    http_->OnDone = [this](platform::TObject*, const std::string&, int size, platform::TStream* s) {
      rec_.events.emplace_back("Done");
      rec_.doneFileSize = size;
      rec_.doneStreamNull = s == nullptr;
      rec_.doneBody = StreamText(s);
    };
    ScriptedHttpServer server(
        [&c, n = size_t{0}](const HttpRequestRecord& r) mutable { return c.script(n++, r); });
    http_->SetURL(server.Url("/product.exe"));
    http_->SetRetryCount(c.retries);
    http_->SetRetryMaxDelay(c.maxDelay);
    if (toFile) http_->SetOutputFileName(Out());
    const auto t0 = Clock::now();
    Run();
    const auto took = Clock::now() - t0;
    EXPECT_EQ(Endings(), c.endings);
    const Recorded ended = rec_;
    const auto requests = server.Requests();
    ExpectReleased();  // its next Read may reach the server too
    rec_ = ended;
    EXPECT_EQ(requests.size(), c.requests) << [&] {
      std::string all;
      for (const auto& r : requests)
        all += "\n  #" + std::to_string(r.connection) + " " + r.method + " " + r.target +
               " Range: " + r.Header("Range");
      return all;
    }();
    for (size_t i = 1; i < requests.size() && i - 1 < c.ranged.size(); ++i) {
      const bool ranged = c.ranged[i - 1];
      EXPECT_EQ(requests[i].RangeStart().has_value(), ranged) << "request " << i;
      EXPECT_EQ(requests[i].Header("If-Range"), ranged ? c.ifRange : "") << "request " << i;
      if (ranged) {
        EXPECT_GT(*requests[i].RangeStart(), 0u) << "request " << i;
        EXPECT_LE(*requests[i].RangeStart(), kSize) << "request " << i;
      }
    }
    EXPECT_GE(took, c.atLeast);
    const bool done = !c.endings.empty() && c.endings.back() == "Done";
    if (done) {
      const std::string got = toFile ? testsupport::ReadFile(Out()) : rec_.doneBody;
      EXPECT_TRUE(SameBytes(got, c.body));
      EXPECT_EQ(rec_.doneFileSize, static_cast<int>(c.body.size()));
      EXPECT_EQ(rec_.doneStreamNull, toFile);
    }
    // Progress never goes back past what is held while the body goes on in
    // place; a body that comes anew starts again from its first block.
    int back = 0;
    for (size_t i = 1; i < rec_.progressBytes.size(); ++i) {
      if (rec_.progressBytes[i] >= rec_.progressBytes[i - 1]) continue;
      ++back;
      EXPECT_LE(rec_.progressBytes[i], 4096) << "progress report " << i;
    }
    EXPECT_EQ(back, c.anew ? 1 : 0);
    if (done && !rec_.progressBytes.empty()) {
      EXPECT_EQ(rec_.progressBytes.back(), static_cast<int>(c.body.size()));
    }
  }
};

TEST_F(Retry, FaultsOfTheServerAndTheirEndings) {
  const std::string tag = Validators(kTag, kDate);
  const std::string dateOnly = Validators("", kDate);
  const std::string weak = Validators("W/\"v1\"", "");
  // A date one second after the answer's own Date.
  const std::string later =
      "Date: Fri, 18 Dec 2026 06:00:00 GMT\r\nRetry-After: Fri, 18 Dec 2026 06:00:01 GMT\r\n";
  const Ev done{"Done"};
  const Ev lost{"ConnLost", "AnyError"};
  const Case cases[] = {
      {"closed at 40 %, strong ETag",
       3,
       [&](size_t n, const HttpRequestRecord& r) { return n == 0 ? Cut(kCut, tag) : Rest(r, tag); },
       2,
       done,
       Content(),
       {true},
       kTag},
      {"reset at 40 %",
       3,
       [&](size_t n, const HttpRequestRecord& r) { return n == 0 ? Cut(kCut, tag, true) : Rest(r, tag); },
       2,
       done,
       Content(),
       {true},
       kTag},
      {"cut twice, at 40 % and at 70 %",
       3,
       [&](size_t n, const HttpRequestRecord& r) {
         return n == 0 ? Cut(kCut, tag) : n == 1 ? Rest(r, tag, 70000) : Rest(r, tag);
       },
       3,
       done,
       Content(),
       {true, true},
       kTag},
      {"Last-Modified alone",
       3,
       [&](size_t n, const HttpRequestRecord& r) { return n == 0 ? Cut(kCut, dateOnly) : Rest(r, dateOnly); },
       2,
       done,
       Content(),
       {true},
       kDate},
      {"no validator: the whole body again",
       3,
       [&](size_t n, const HttpRequestRecord&) { return n == 0 ? Cut(kCut, "") : Whole(Content(), ""); },
       2,
       done,
       Content(),
       {false},
       "",
       true},
      {"a weak ETag is no validator",
       3,
       [&](size_t n, const HttpRequestRecord&) { return n == 0 ? Cut(kCut, weak) : Whole(Content(), weak); },
       2,
       done,
       Content(),
       {false},
       "",
       true},
      {"200 instead of 206: the whole body from 0",
       3,
       [&](size_t n, const HttpRequestRecord&) { return n == 0 ? Cut(kCut, tag) : Whole(Content(), tag); },
       2,
       done,
       Content(),
       {true},
       kTag,
       true},
      {"the validator changed: the new body whole",
       3,
       [&](size_t n, const HttpRequestRecord& r) {
         // The server compares If-Range, as it should.
         if (n == 0) return Cut(kCut, tag);
         return r.Header("If-Range") == "\"v2\"" ? Rest(r, Validators("\"v2\"", ""))
                                                 : Whole(Changed(), Validators("\"v2\"", ""));
       },
       2,
       done,
       Changed(),
       {true},
       kTag,
       true},
      {"206 from another start, then the right one",
       3,
       [&](size_t n, const HttpRequestRecord& r) {
         return n == 0 ? Cut(kCut, tag) : n == 1 ? Rest(r, tag, kSize, -100) : Rest(r, tag);
       },
       3,
       done,
       Content(),
       {true, true},
       kTag},
      {"206 of another total, the last attempt",
       1,
       [&](size_t n, const HttpRequestRecord& r) {
         return n == 0 ? Cut(kCut, tag) : Rest(r, tag, kSize, 0, 1);
       },
       2,
       lost,
       "",
       {true},
       kTag},
      {"416 to the resume, the last attempt",
       1,
       [&](size_t n, const HttpRequestRecord&) {
         return n == 0 ? Cut(kCut, tag) : HttpReply::Text(416, "", "Content-Range: bytes */100000\r\n");
       },
       2,
       lost,
       "",
       {true},
       kTag},
      {"416, then the rest",
       2,
       [&](size_t n, const HttpRequestRecord& r) {
         return n == 0 ? Cut(kCut, tag) : n == 1 ? HttpReply::Text(416, "") : Rest(r, tag);
       },
       3,
       done,
       Content(),
       {true, true},
       kTag},
      {"every attempt cut",
       2,
       [&](size_t n, const HttpRequestRecord& r) {
         return n == 0 ? Cut(kCut, tag) : Rest(r, tag, kCut + 1000 * n);
       },
       3,
       lost,
       "",
       {true, true},
       kTag},
      {"503 with Retry-After: 1",
       3,
       [&](size_t n, const HttpRequestRecord&) {
         return n == 0 ? HttpReply::Text(503, "busy", "Retry-After: 1\r\n") : Whole(Content(), tag);
       },
       2,
       done,
       Content(),
       {false},
       "",
       false,
       5000,
       950ms},
      {"429 with Retry-After as a date",
       3,
       [&](size_t n, const HttpRequestRecord&) {
         return n == 0 ? HttpReply::Text(429, "slow down", later) : Whole(Content(), tag);
       },
       2,
       done,
       Content(),
       {false},
       "",
       false,
       5000,
       950ms},
      {"503 asking for longer than the longest pause: the backoff",
       3,
       [&](size_t n, const HttpRequestRecord&) {
         return n == 0 ? HttpReply::Text(503, "busy", "Retry-After: 3600\r\n") : Whole(Content(), tag);
       },
       2,
       done,
       Content(),
       {false},
       ""},
      {"a cut body, then 503, then the rest",
       3,
       [&](size_t n, const HttpRequestRecord& r) {
         return n == 0 ? Cut(kCut, tag) : n == 1 ? HttpReply::Text(503, "busy") : Rest(r, tag);
       },
       3,
       done,
       Content(),
       {true, true},
       kTag},
      {"every answer 503: the last one is the error",
       2,
       [&](size_t, const HttpRequestRecord&) { return HttpReply::Text(503, "busy"); },
       3,
       Ev{"HTTPError", "AnyError"},
       "",
       {false, false},
       ""},
      {"404 is not asked again",
       3,
       [&](size_t, const HttpRequestRecord&) { return HttpReply::Text(404, "gone"); },
       1,
       Ev{"HTTPError", "AnyError"},
       "",
       {},
       ""},
      {"no retries: the cut ends it",
       0,
       [&](size_t, const HttpRequestRecord&) { return Cut(kCut, tag); },
       1,
       lost,
       "",
       {},
       ""},
  };
  for (const Case& c : cases) {
    RunCase(c, false);
    RunCase(c, true);
  }
}

}  // namespace

namespace {

// A server that asks for half a minute: a stop, a kill or a free during the
// pause ends the transfer at once, with its usual ending, and no second
// request goes out.
TEST_F(Retry, StopsAndFreesEndThePauseAtOnce) {
  enum class Act { PoliteStop, ImmediateStop, Free };
  for (const Act act : {Act::PoliteStop, Act::ImmediateStop, Act::Free}) {
    SCOPED_TRACE(static_cast<int>(act));
    Fresh();
    // The fixture's OnDone starts the next transfer; here it must not ask the server.
    http_->OnDone = [this](platform::TObject*, const std::string&, int size, platform::TStream* s) {
      rec_.events.emplace_back("Done");
      rec_.doneFileSize = size;
      rec_.doneStreamNull = s == nullptr;
      rec_.doneBody = StreamText(s);
    };
    ScriptedHttpServer server(
        [](const HttpRequestRecord&) { return HttpReply::Text(503, "busy", "Retry-After: 30\r\n"); });
    http_->SetURL(server.Url("/product.exe"));
    http_->SetRetryCount(3);
    http_->SetRetryMaxDelay(60000);
    ASSERT_TRUE(http_->Read(false));
    ASSERT_TRUE(server.WaitForRequests(1));
    // Well into the pause.
    PumpUntil([] { return false; }, 100ms);
    EXPECT_TRUE(http_->Busy());
    const auto t0 = Clock::now();
    if (act == Act::Free) {
      http_.reset();
    } else {
      http_->Abort(false, act == Act::ImmediateStop);
      ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 5s));
    }
    EXPECT_LT(Clock::now() - t0, 5s) << "not the 30 s the server asked for";
    ASSERT_TRUE(testsupport::SettleWorkers());
    EXPECT_EQ(rec_.events, act == Act::Free ? Ev{} : Ev{"Aborted"});
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

}  // namespace

// A resume of what an earlier run left in the output file names its
// validator in If-Range: the server's 206 goes on from it, its 200 (the file
// was replaced) is taken whole from byte 0. A cut of the rest is resumed in
// turn, with the validator of the answer.
TEST_F(Retry, AResumeOfAnEarlierRunNamesItsValidator) {
  const std::string tag = Validators(kTag, "");
  struct RunCase {
    const char* name;
    std::string ifRange;  // the validator the earlier run kept ("": none)
    Script script;
    std::vector<std::string> ifRanges;  // per request
    std::string body;
  };
  const size_t from = kCut - 4096;
  const RunCase cases[] = {
      {"the same file",
       kTag,
       [&](size_t, const HttpRequestRecord& r) { return Rest(r, tag); },
       {kTag},
       Content()},
      {"the file replaced",
       "\"v0\"",
       [&](size_t, const HttpRequestRecord&) { return Whole(Changed(), tag); },
       {"\"v0\""},
       Changed()},
      {"the rest cut, then resumed",
       kTag,
       [&](size_t n, const HttpRequestRecord& r) { return n == 0 ? Rest(r, tag, 70000) : Rest(r, tag); },
       {kTag, kTag},
       Content()},
      {"no validator kept",
       "",
       [&](size_t, const HttpRequestRecord& r) { return Rest(r, tag); },
       {""},
       Content()},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    dir_.Write("OUT.EXE", Content().substr(0, kCut));
    ScriptedHttpServer server(
        [&c, n = size_t{0}](const HttpRequestRecord& r) mutable { return c.script(n++, r); });
    http_->SetURL(server.Url("/product.exe"));
    http_->SetRetryCount(2);
    http_->SetRetryMaxDelay(20);
    http_->SetOutputFileName(Out());
    http_->SetIfRange(c.ifRange);
    ASSERT_TRUE(http_->ReadRange(static_cast<uint32_t>(from), 0, false));
    ASSERT_TRUE(PumpUntil([&] { return Ended(); })) << ::testing::PrintToString(rec_.events);
    EXPECT_EQ(Endings(), (Ev{"Done"}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.ifRanges.size());
    EXPECT_EQ(requests[0].RangeStart(), from);
    for (size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].Header("If-Range"), c.ifRanges[i]) << "request " << i;
    EXPECT_TRUE(SameBytes(testsupport::ReadFile(Out()), c.body));
    ExpectReleased();
  }
}
