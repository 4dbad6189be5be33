#pragma once
// The values of an answer's header lines as the transfer reads them, and the
// request target it writes. They come from the network: every function here
// takes any bytes and gives a value or nothing, never more.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace winhttp {

// A decimal number as a header gives it: blanks (space, tab) around it, an
// optional sign, then at least one digit and nothing else; nothing when it is
// not a whole number in [lo, hi] or does not fit in 64 bits.
std::optional<int64_t> ParseNumber(std::string_view text, int64_t lo, int64_t hi);

// The status code of an answer; 0 when the text is not a 32-bit number.
int32_t StatusCodeOf(std::string_view text);
// A Content-Length; 0 (as when none is given) when it is not a number from 0
// to 2^63 - 1.
uint64_t ContentLengthOf(std::string_view text);

// "bytes first-last/length", the unit in any case; first and last are -1 for
// "*" (nothing satisfied, which needs a length), length is -1 for "*"
// (unknown). Positions of up to 18 digits; last may not lie before first,
// nor at or past a known length.
struct ContentRange {
  int64_t first = -1, last = -1, length = -1;
  bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> ParseContentRange(std::string_view text);

// A 206 with this Content-Range (nullopt: none) and Content-Length holds
// exactly the range asked for: from `first` to `last`, last 0 meaning the end
// of the resource. A length that is no number frames nothing to compare.
bool AnswersRange(int64_t first, int64_t last, const std::optional<std::string>& contentRange,
                  const std::optional<std::string>& contentLength);

// The realm of a WWW-Authenticate value: the quoted text after the first =",
// up to its closing quote, with escaped characters taken as they are;
// without =" the whole value.
std::string RealmOf(std::string_view value);

// The path and query of `url` as the address writes them, escapes kept and
// the fragment cut; a missing path is "/". SplitURL's pieces are decoded, and
// escaping them again cannot tell an escaped "#", "?", "&" or "%" from a raw one.
std::string TargetAsWritten(std::string_view url);

}  // namespace winhttp
