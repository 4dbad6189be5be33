// The parsers of an answer's header values: each input with the value it
// must give, hostile ones included.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "winhttp/HeaderValues.h"

namespace {

using winhttp::ContentRange;

// Turns a result into text, so a failed comparison prints a readable value. "none" cannot be
// mistaken for a number, which keeps a missing value apart from 0.
std::string Show(const std::optional<int64_t>& v) {
  return v ? std::to_string(*v) : "none";
}

std::string Show(const std::optional<ContentRange>& r) {
  if (!r) return "none";
  return std::to_string(r->first) + "-" + std::to_string(r->last) + "/" + std::to_string(r->length);
}

// ParseNumber accepts blanks (space and tab) around an optional sign and decimal digits, and gives
// nothing for any other text or for a value outside the limits. It never clamps: 2147483648 held
// to 32 bits is refused, not cut to 2147483647.
TEST(HeaderValues, ParseNumber) {
  struct Case {
    // A string with its own length, because one input holds a NUL after the 5. As a plain literal
    // it would end there and pass as "5".
    std::string text;
    // Both ends belong to the range: INT32_MIN and INT32_MAX themselves are accepted, and one step
    // beyond either is not.
    int64_t lo, hi;
    std::optional<int64_t> want;
  };
  constexpr int64_t kMax = INT64_MAX;
  // The same "-5" appears with two ranges: from 0 up it is refused, within 32 bits it gives -5.
  // The sign is thus a matter of the range and not of the syntax, while "-0" is 0 and passes both.
  const Case cases[] = {
      {"0", 0, kMax, 0},
      {"5", 0, kMax, 5},
      {"000123", 0, kMax, 123},
      {" \t42\t ", 0, kMax, 42},
      {"9223372036854775807", 0, kMax, kMax},
      // Past 64 bits, by one and by many digits.
      {"9223372036854775808", 0, kMax, std::nullopt},
      {"18446744073709551616", 0, kMax, std::nullopt},
      {"99999999999999999999999999", 0, kMax, std::nullopt},
      // Signs: taken, then held to the range.
      {"-5", 0, kMax, std::nullopt},
      {"-5", INT32_MIN, INT32_MAX, -5},
      {"+5", 0, kMax, 5},
      {"-0", 0, kMax, 0},
      {"--5", INT32_MIN, INT32_MAX, std::nullopt},
      {"+-5", INT32_MIN, INT32_MAX, std::nullopt},
      // A sign alone, or with blanks only, is no number (it was 0).
      {"-", INT32_MIN, INT32_MAX, std::nullopt},
      {"+", 0, kMax, std::nullopt},
      {"- ", INT32_MIN, INT32_MAX, std::nullopt},
      {" + \t", 0, kMax, std::nullopt},
      // Other bases and notations.
      {"0x5", 0, kMax, std::nullopt},
      {"0X1F", 0, kMax, std::nullopt},
      {"$1F", 0, kMax, std::nullopt},
      {"1e3", 0, kMax, std::nullopt},
      {"5.0", 0, kMax, std::nullopt},
      {"1,000", 0, kMax, std::nullopt},
      // Blanks inside, other white space, missing parts.
      {"1 2", 0, kMax, std::nullopt},
      {"- 5", INT32_MIN, INT32_MAX, std::nullopt},
      {"5\r", 0, kMax, std::nullopt},
      {"\v5", 0, kMax, std::nullopt},
      {std::string("5\0", 2), 0, kMax, std::nullopt},
      {"", 0, kMax, std::nullopt},
      {"   ", 0, kMax, std::nullopt},
      {"abc", 0, kMax, std::nullopt},
      {"5abc", 0, kMax, std::nullopt},
      // The range's own ends.
      {"2147483647", INT32_MIN, INT32_MAX, INT32_MAX},
      {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
      {"-2147483649", INT32_MIN, INT32_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(winhttp::ParseNumber(c.text, c.lo, c.hi)), Show(c.want))
        << "'" << c.text << "' in [" << c.lo << ", " << c.hi << "]";
  }
}

// Both functions give 0 for text they cannot use, so their callers cannot tell a bad value from a
// real 0. They differ in range: 4294967296 is too large for a status and gives 0, yet is a valid
// length.
TEST(HeaderValues, StatusCodeAndContentLengthFallBackToZero) {
  struct Case {
    std::string text;
    int32_t status;
    // Unsigned, but limited to the largest signed 64-bit value: 9223372036854775807 is kept, and
    // one more gives 0 although it would fit the type. A negative length gives 0 too.
    uint64_t length;
  };
  const Case cases[] = {
      {"200", 200, 200},
      {" 404 ", 404, 404},
      {"-1", -1, 0},
      {"4294967296", 0, 4294967296u},
      {"9223372036854775807", 0, 9223372036854775807u},
      {"9223372036854775808", 0, 0},
      {"2OO", 0, 0},
      {"", 0, 0},
      {"-", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winhttp::StatusCodeOf(c.text), c.status) << "'" << c.text << "'";
    EXPECT_EQ(winhttp::ContentLengthOf(c.text), c.length) << "'" << c.text << "'";
  }
}

// Takes "bytes", in any case, then blanks, then first-last/length. Blanks may surround the whole
// value but not stand between its parts. A * for the length gives -1, and a * for the range gives
// -1 for both positions; both at once say nothing and are refused.
TEST(HeaderValues, ParseContentRange) {
  struct Case {
    std::string text;
    std::optional<ContentRange> want;
  };
  // Positions count from 0 and the last one is included, so a known length must be greater than
  // last. "0-0/1" is the smallest full range, while "0-10/10" names an eleventh byte of ten and is
  // refused.
  const Case cases[] = {
      {"bytes 0-499/1234", ContentRange{0, 499, 1234}},
      {"bytes 500-1233/1234", ContentRange{500, 1233, 1234}},
      {"BYTES 1-1/2", ContentRange{1, 1, 2}},
      {"  bytes\t 7-9/*  ", ContentRange{7, 9, -1}},
      {"bytes */1234", ContentRange{-1, -1, 1234}},
      {"bytes 0-0/1", ContentRange{0, 0, 1}},
      {"bytes 999999999999999999-999999999999999999/*",
       ContentRange{999999999999999999, 999999999999999999, -1}},
      // Positions past 18 digits (64 bits and more) are refused, not wrapped.
      {"bytes 0-1000000000000000000/*", std::nullopt},
      {"bytes 0-18446744073709551616/*", std::nullopt},
      {"bytes 0-4/99999999999999999999", std::nullopt},
      // Last before first; last at or past a known length; nothing said.
      {"bytes 5-4/10", std::nullopt},
      {"bytes 0-10/10", std::nullopt},
      {"bytes 0-20/10", std::nullopt},
      {"bytes */*", std::nullopt},
      // Signs, hex and blanks where none belong.
      {"bytes -1-4/10", std::nullopt},
      {"bytes +0-4/10", std::nullopt},
      {"bytes 0-+4/10", std::nullopt},
      {"bytes 0x0-4/10", std::nullopt},
      {"bytes 0-4/0xA", std::nullopt},
      {"bytes 0 -4/10", std::nullopt},
      {"bytes 0- 4/10", std::nullopt},
      {"bytes 0-4 /10", std::nullopt},
      {"bytes 0-4/ 10", std::nullopt},
      // The unit and its blank.
      {"bytes=0-4/10", std::nullopt},
      {"bytes0-4/10", std::nullopt},
      {"items 0-4/10", std::nullopt},
      {"byte 0-4/10", std::nullopt},
      // Missing parts.
      {"", std::nullopt},
      {"bytes", std::nullopt},
      {"bytes ", std::nullopt},
      {"bytes 0-4", std::nullopt},
      {"bytes 0-/10", std::nullopt},
      {"bytes -4/10", std::nullopt},
      {"bytes 0-4/", std::nullopt},
      {"bytes */", std::nullopt},
      {"bytes 0-4/10x", std::nullopt},
      {"bytes 0-4/10/10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(winhttp::ParseContentRange(c.text)), Show(c.want)) << c.text;
}

// Decides whether a partial answer can be used for the range asked for. The start must match
// exactly, the end must reach what was asked or the end of the resource, and a Content-Length that
// is a number must equal last - first + 1: for 100-999 that is 900.
TEST(HeaderValues, AnswersRange) {
  struct Case {
    const char* what;
    // The range asked for. A last of 0 means up to the end of the resource, as in the cases that
    // ask for the rest from 100.
    int64_t first, last;
    // The Content-Range and Content-Length values, or nothing when the header is absent. The first
    // is required; the second only counts when it is there and is a number.
    std::optional<std::string> range, length;
    bool want;
  };
  const Case cases[] = {
      {"the rest from 100", 100, 0, "bytes 100-999/1000", "900", true},
      {"the rest, length unknown", 100, 0, "bytes 100-999/*", "900", true},
      {"a closed range", 0, 499, "bytes 0-499/1000", "500", true},
      {"a closed range past the end is cut there", 900, 2000, "bytes 900-999/1000", "100", true},
      {"no length to compare with", 100, 0, "bytes 100-999/1000", std::nullopt, true},
      {"a length that is no number frames nothing", 100, 0, "bytes 100-999/1000", "x", true},
      {"no Content-Range", 100, 0, std::nullopt, "900", false},
      {"a Content-Range that does not parse", 100, 0, "bytes 100-999", "900", false},
      {"another start", 100, 0, "bytes 0-999/1000", "1000", false},
      {"short of the end", 100, 0, "bytes 100-499/1000", "400", false},
      {"past the asked end", 0, 499, "bytes 0-599/1000", "600", false},
      {"past the asked end, length unknown", 0, 499, "bytes 0-599/*", "600", false},
      {"nothing satisfied", 100, 0, "bytes */1000", "0", false},
      {"a length other than the range's", 100, 0, "bytes 100-999/1000", "1000", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(winhttp::AnswersRange(c.first, c.last, c.range, c.length), c.want) << c.what;
}

TEST(HeaderValues, RealmOf) {
  struct Case {
    std::string value, realm;
  };
  const Case cases[] = {
      {"Basic realm=\"Updates\"", "Updates"},
      {"Digest realm=\"a b\", nonce=\"x\"", "a b"},
      {"Basic realm=\"say \\\"hi\\\"\"", "say \"hi\""},
      {"Basic realm=\"back\\\\slash\"", "back\\slash"},
      {"Basic realm=\"\"", ""},
      {"Basic realm=\"open", "open"},
      {"Basic realm=\"ends in \\", "ends in \\"},
      // Without =" the whole value.
      {"Basic realm=Updates", "Basic realm=Updates"},
      {"Negotiate", "Negotiate"},
      {"", ""},
      // The first =" counts, whatever its name.
      {"Digest nonce=\"n\", realm=\"r\"", "n"},
  };
  for (const Case& c : cases) EXPECT_EQ(winhttp::RealmOf(c.value), c.realm) << c.value;
}

TEST(HeaderValues, TargetAsWritten) {
  struct Case {
    std::string url, target;
  };
  // Only a literal # starts a fragment, so %23 stays in the target as it was written. The colons
  // of a bracketed IPv6 host, and a user and password before the @, must not end up in it either.
  const Case cases[] = {
      {"http://host/a/b?x=1", "/a/b?x=1"},
      {"http://host", "/"},
      {"http://host:8080", "/"},
      {"http://host?x", "/?x"},
      {"http://host/a#frag", "/a"},
      {"http://host#frag", "/"},
      {"http://host/%23%3F%25?q=%26", "/%23%3F%25?q=%26"},
      {"http://user:pw@host/p", "/p"},
      {"https://[::1]:443/v6", "/v6"},
      {"HTTP://HOST/UP", "/UP"},
      // Without "://" the address starts with its host, as SplitURL reads it.
      {"host/p?q", "/p?q"},
      {"host", "/"},
      {"/only/path", "/only/path"},
      {"", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(winhttp::TargetAsWritten(c.url), c.target) << c.url;
}

}  // namespace
