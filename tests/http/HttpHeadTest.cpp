// The answer head as both systems judge it: each raw head with its verdict.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HttpAnswer.h"

using platform::http_detail::Answer;
using platform::http_detail::HeadReader;
using platform::http_detail::HeadVerdict;
using platform::http_detail::JudgeHead;
using platform::http_detail::kMaxHeadBytes;
using platform::http_detail::kMaxHeadLines;

namespace {

// One row of the verdict table: a raw head and what JudgeHead must make of it. The test below
// reads status and length just for the verdicts named beside them, so a Bad row leaves both at
// their defaults.
struct HeadCase {
  // The defaults let a Bad row stop after its verdict. A Final row that leaves out the length
  // expects an answer without one, which is not the same as a length of 0.
  HeadCase(const char* n, std::string r, HeadVerdict v, int s = 0, std::optional<uint64_t> l = std::nullopt)
      : name(n), raw(std::move(r)), verdict(v), status(s), length(l) {}
  const char* name;
  std::string raw;
  HeadVerdict verdict;
  int status;                      // for Final and Interim
  std::optional<uint64_t> length;  // for Final
};

// Puts the header lines between a good status line and the empty line that ends a head. The lines
// must bring their own line ends. The frame adds 17 + 2 = 19 bytes, which the two rows at the size
// limit count on.
std::string Ok(const std::string& lines) {
  return "HTTP/1.1 200 OK\r\n" + lines + "\r\n";
}

const char* Name(HeadVerdict v) {
  return v == HeadVerdict::Final ? "Final" : v == HeadVerdict::Interim ? "Interim" : "Bad";
}

}  // namespace

TEST(HttpHead, EachHeadGetsItsVerdict) {
  using V = HeadVerdict;
  // The explicit count of 10 keeps the NUL in the string; built from the literal alone, it would
  // end after "X-A: a".
  const std::string nul("X-A: a\0b\r\n", 10);
  // Two pairs of rows rest on arithmetic. 18446744073709551621 is 2^64 + 5, so a parser that wraps
  // would read it as a believable 5. At the size limit, the 19 bytes of Ok, the 3 of "X: " and the
  // 2 of the line end make 24, so the filler of kMaxHeadBytes - 24 fills the limit exactly and one
  // byte more must be refused.
  const std::vector<HeadCase> cases = {
      {"plain", Ok("Content-Length: 5\r\n"), V::Final, 200, 5},
      {"no length", Ok("Content-Type: text/plain\r\n"), V::Final, 200, std::nullopt},
      {"no reason phrase", "HTTP/1.1 404\r\n\r\n", V::Final, 404},
      {"LF line ends", "HTTP/1.1 200 OK\nContent-Length: 3\n\n", V::Final, 200, 3},
      {"length with leading zeros", Ok("Content-Length: 005\r\n"), V::Final, 200, 5},
      {"length with blanks around it", Ok("Content-Length:   5  \r\n"), V::Final, 200, 5},
      {"largest 64-bit length", Ok("Content-Length: 18446744073709551615\r\n"), V::Final, 200,
       18446744073709551615u},
      {"equal repeated lengths", Ok("Content-Length: 5\r\nContent-Length: 5\r\n"), V::Final, 200, 5},
      {"hex length", Ok("Content-Length: 0x5\r\n"), V::Bad},
      {"signed length", Ok("Content-Length: +5\r\n"), V::Bad},
      {"negative length", Ok("Content-Length: -5\r\n"), V::Bad},
      {"length beyond 64 bits", Ok("Content-Length: 18446744073709551621\r\n"), V::Bad},
      {"empty length", Ok("Content-Length:\r\n"), V::Bad},
      {"length with a blank inside", Ok("Content-Length: 5 5\r\n"), V::Bad},
      {"differing lengths", Ok("Content-Length: 5\r\nContent-Length: 6\r\n"), V::Bad},
      {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 5\r\n\r\n", V::Bad},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", V::Bad},
      {"status below 100", "HTTP/1.1 099 Odd\r\n\r\n", V::Bad},
      {"status with a letter", "HTTP/1.1 2O0 OK\r\n\r\n", V::Bad},
      {"early hints", "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n", V::Interim, 103},
      {"continue", "HTTP/1.1 100 Continue\r\n\r\n", V::Interim, 100},
      {"bare CR in a value", Ok("X-A: a\rb\r\n"), V::Bad},
      {"bare CR at a value's end", Ok("X-A: ab\r\r\n"), V::Bad},
      {"NUL in a value", Ok(nul), V::Bad},
      {"bare CR in the status line", "HTTP/1.1 200 O\rK\r\n\r\n", V::Bad},
      {"no status line", "HELLO THERE\r\n\r\n", V::Bad},
      {"lower-case protocol", "http/1.1 200 OK\r\n\r\n", V::Bad},
      {"empty", "", V::Bad},
      {"head at its limit", Ok("X: " + std::string(kMaxHeadBytes - 24, 'a') + "\r\n"), V::Final, 200},
      {"head beyond its limit", Ok("X: " + std::string(kMaxHeadBytes - 23, 'a') + "\r\n"), V::Bad},
  };
  for (const HeadCase& k : cases) {
    Answer a;
    const HeadVerdict v = JudgeHead(k.raw, a);
    // Compared as names so that a failure prints "Final" or "Bad" instead of a bare enum value.
    EXPECT_EQ(Name(v), std::string(Name(k.verdict))) << k.name;
    // After a wrong verdict, already reported above, or a Bad one, the fields of the answer have
    // nothing to be compared with.
    if (v != k.verdict || v == HeadVerdict::Bad) continue;
    EXPECT_EQ(a.status, k.status) << k.name;
    if (v == HeadVerdict::Final) {
      EXPECT_EQ(a.length, k.length) << k.name;
    }
  }
}

TEST(HttpHead, LineCountIsBounded) {
  std::string lines;
  // Makes kMaxHeadLines - 2 header lines; the status line and the empty line bring the head to
  // exactly the limit. Adding 2 to i, instead of subtracting it from the limit, keeps the unsigned
  // arithmetic from wrapping.
  for (std::size_t i = 0; i + 2 < kMaxHeadLines; ++i) lines += "X: y\r\n";
  Answer a;
  EXPECT_EQ(JudgeHead(Ok(lines), a), HeadVerdict::Final);  // status line, lines, the empty line
  EXPECT_EQ(JudgeHead(Ok(lines + "X: y\r\n"), a), HeadVerdict::Bad);
}

TEST(HttpHead, KeepsTheHeadersAndTheRawHead) {
  Answer a;
  // One head mixes a bare LF, a folded line and a line without a colon; none of them makes it Bad.
  ASSERT_EQ(JudgeHead("HTTP/1.1 302 Found\nLocation: /b\r\nX-Long: one\r\n  two\r\nno colon here\r\n\r\n", a),
            HeadVerdict::Final);
  EXPECT_EQ(a.status, 302);
  // The line without a colon yields no header entry, though the raw head below keeps it.
  ASSERT_EQ(a.headers.size(), 2u);
  EXPECT_EQ(a.headers[0], (std::pair<std::string, std::string>{"Location", "/b"}));
  // In the parsed value the fold and its leading blanks become a single blank.
  EXPECT_EQ(a.headers[1], (std::pair<std::string, std::string>{"X-Long", "one two"}));
  // The raw head is normalised, not copied: the LF end becomes CRLF and the folded line is joined
  // to the one before, here with both of its blanks kept.
  EXPECT_EQ(a.raw, "HTTP/1.1 302 Found\r\nLocation: /b\r\nX-Long: one  two\r\nno colon here\r\n\r\n");
}

// Line by line as a backend receives them: interim heads skipped, the limits
// over all heads of the answer.
TEST(HttpHead, ReaderSkipsInterimHeadsWithinTheLimits) {
  HeadReader reader;
  // The third line ends the 103 head, yet the step is still More, because an interim head does not
  // complete the answer.
  for (const char* line : {"HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
                           "Content-Length: 2\r\n"})
    EXPECT_EQ(reader.Take(line), HeadReader::Step::More) << line;
  ASSERT_EQ(reader.Take("\r\n"), HeadReader::Step::Final);
  EXPECT_EQ(reader.Answer().status, 200);
  EXPECT_EQ(reader.Answer().length, 2u);

  HeadReader endless;
  ASSERT_EQ(endless.Take("HTTP/1.1 200 OK\r\n"), HeadReader::Step::More);
  // Starts at 1 for the status line taken above. The bound inside the loop ends the test if the
  // reader never refuses a line.
  std::size_t taken = 1;
  while (endless.Take("X-Filler: 0123456789\r\n") == HeadReader::Step::More)
    ASSERT_LE(++taken, kMaxHeadLines);
  EXPECT_EQ(taken, kMaxHeadLines);  // the line after the last one taken is refused

  HeadReader interims;
  HeadReader::Step step = HeadReader::Step::More;
  std::size_t heads = 0;
  // Each round is a complete, valid interim head of two lines and 25 bytes, so a Bad can come only
  // from limits that add up across heads. The bound on heads merely ends the loop should the
  // reader count each head afresh.
  while (step == HeadReader::Step::More && heads < kMaxHeadBytes) {
    step = interims.Take("HTTP/1.1 100 Continue\r\n");
    // The refusal may fall on either line of a head, so the second is fed only if the first was
    // taken; otherwise its step would overwrite the Bad.
    if (step == HeadReader::Step::More) step = interims.Take("\r\n");
    ++heads;
  }
  EXPECT_EQ(step, HeadReader::Step::Bad);
  // This reader has already given a Final; the next status line starts a new answer on it.
  EXPECT_EQ(reader.Take("HTTP/1.1 200 OK\r\n"), HeadReader::Step::More);
  // The bare CR is not refused when its line comes in: the verdict on the content falls at the
  // empty line that ends the head.
  EXPECT_EQ(reader.Take("X: a\rb\r\n"), HeadReader::Step::More);
  EXPECT_EQ(reader.Take("\r\n"), HeadReader::Step::Bad);
}
