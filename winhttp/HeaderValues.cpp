/*
 * Parses numbers, byte ranges and realms out of header text, and cuts the request target out of an
 * address. The number and range parsers walk a local cursor over the text and give nothing unless
 * it reaches the end, so trailing junk voids a value. AnswersRange builds on both: it counts on
 * ParseContentRange to have ordered the positions and bounded them by a known length. Calls share
 * no state.
 */
#include "winhttp/HeaderValues.h"

#include <algorithm>

namespace winhttp {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the text from a position on, one piece at a time.
struct Cursor {
  std::string_view text;
  size_t i = 0;

  bool AtEnd() const { return i >= text.size(); }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(text[i])) ++i;
  }
  bool Take(char c) {
    if (AtEnd() || text[i] != c) return false;
    ++i;
    return true;
  }
  // Digits, at least one and at most `most`.
  std::optional<int64_t> Digits(size_t most) {
    const size_t from = i;
    int64_t v = 0;
    while (!AtEnd() && IsDigit(text[i])) {
      // Tested before the digit is consumed, so one digit too many fails the whole read instead of
      // being left for the caller.
      if (i - from == most) return std::nullopt;
      v = v * 10 + (text[i++] - '0');
    }
    if (i == from) return std::nullopt;
    return v;
  }
};

}  // namespace

std::optional<int64_t> ParseNumber(std::string_view text, int64_t lo, int64_t hi) {
  Cursor c{text};
  c.SkipBlanks();
  const bool neg = c.Take('-');
  if (!neg) c.Take('+');
  const size_t from = c.i;
  int64_t v = 0;
  for (; !c.AtEnd() && IsDigit(text[c.i]); ++c.i) {
    const int digit = text[c.i] - '0';
    // Checked before multiplying, since signed overflow is undefined. With v at 922337203685477580
    // a next digit 7 still fits, an 8 does not.
    if (v > (INT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  // A sign alone is no number.
  if (c.i == from) return std::nullopt;
  c.SkipBlanks();
  if (!c.AtEnd()) return std::nullopt;
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

int32_t StatusCodeOf(std::string_view text) {
  // The bounds make the narrowing lossless: "4294967496" gives 0 instead of wrapping to 200.
  return static_cast<int32_t>(ParseNumber(text, INT32_MIN, INT32_MAX).value_or(0));
}

uint64_t ContentLengthOf(std::string_view text) {
  return static_cast<uint64_t>(ParseNumber(text, 0, INT64_MAX).value_or(0));
}

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  // 18 digits stay below 2^63 - 1, so neither the numbers nor last + 1 overflow.
  constexpr size_t kMostDigits = 18;
  Cursor c{text};
  c.SkipBlanks();
  static constexpr std::string_view kUnit = "bytes";
  for (const char u : kUnit) {
    // Setting bit 0x20 lowers an ASCII capital, so "B" (0x42) compares as "b" (0x62).
    if (c.AtEnd() || (text[c.i] | 0x20) != u) return std::nullopt;
    ++c.i;
  }
  // At least one blank must follow the unit, so "bytes=0-9/10" is refused.
  if (c.AtEnd() || !IsBlank(text[c.i])) return std::nullopt;
  c.SkipBlanks();
  ContentRange r;
  const bool unsatisfied = c.Take('*');
  if (!unsatisfied) {
    const auto first = c.Digits(kMostDigits);
    if (!first || !c.Take('-')) return std::nullopt;
    const auto last = c.Digits(kMostDigits);
    if (!last || *last < *first) return std::nullopt;
    r.first = *first;
    r.last = *last;
  }
  if (!c.Take('/')) return std::nullopt;
  if (!c.Take('*')) {
    const auto length = c.Digits(kMostDigits);
    if (!length) return std::nullopt;
    r.length = *length;
  }
  c.SkipBlanks();
  if (!c.AtEnd()) return std::nullopt;
  // "*/*" says nothing; a range that reaches the length or past it is none.
  if (unsatisfied && r.length < 0) return std::nullopt;
  if (!unsatisfied && r.length >= 0 && r.last >= r.length) return std::nullopt;
  return r;
}

bool AnswersRange(int64_t first, int64_t last, const std::optional<std::string>& contentRange,
                  const std::optional<std::string>& contentLength) {
  const auto answered = contentRange ? ParseContentRange(*contentRange) : std::nullopt;
  if (!answered || answered->first != first) return false;
  if (answered->length >= 0) {
    // The server may cut a range at the end of the resource: asking for 0 to 499 of 200 bytes must
    // be answered with last 199.
    const int64_t end = last != 0 && last < answered->length - 1 ? last : answered->length - 1;
    if (answered->last != end) return false;
  } else if (last != 0 && answered->last > last) {
    // With the length unknown, an answer ending early is accepted, one running past the request is
    // not.
    return false;
  }
  // The body framed by its length must be the range it claims to be.
  if (contentLength) {
    const auto n = ParseNumber(*contentLength, 0, INT64_MAX);
    // Both ends are inclusive, so 0-499 needs a length of 500.
    if (n && *n != answered->last - answered->first + 1) return false;
  }
  return true;
}

std::string RealmOf(std::string_view value) {
  const size_t p = value.find("=\"");
  if (p == std::string_view::npos) return std::string(value);
  std::string realm;
  for (size_t i = p + 2; i < value.size() && value[i] != '"'; ++i) {
    // Stepping over the backslash keeps an escaped quote from ending the realm; a backslash at the
    // very end stays as text.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    realm += value[i];
  }
  return realm;
}

std::string TargetAsWritten(std::string_view url) {
  if (url.find("://") != std::string_view::npos) {
    url.remove_prefix(url.find(':') + 1);
    if (url.substr(0, 2) == "//") url.remove_prefix(2);
  }
  // Past the host (an address without "://" starts with it, as SplitURL reads it).
  if (url.substr(0, 1) != "/") url.remove_prefix(std::min(url.find_first_of("/?#"), url.size()));
  url = url.substr(0, url.find('#'));
  return url.substr(0, 1) == "/" ? std::string(url) : "/" + std::string(url);
}

}  // namespace winhttp
