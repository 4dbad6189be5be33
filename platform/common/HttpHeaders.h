#pragma once
// A request's own header lines, with the add and replace rules of the Windows
// header call, and the lookups in an answer's header lines.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HttpTypes.h"

namespace platform::http_detail {

class HeaderList {
 public:
  using Line = std::pair<std::string, std::string>;  // name, value (trimmed)

  // Splits `block` into lines ("Name: value", separated by CR LF or LF; empty
  // lines skipped). On success returns true and fills `out`. On failure (a
  // line without a name before its colon) returns false.
  static bool Parse(std::string_view block, std::vector<Line>& out);

  // Adds each line beside lines of the same name.
  void Add(const std::vector<Line>& lines);
  // Each line replaces every line of its name, in the place of the first one,
  // or is added when there is none; an empty value removes them.
  void Replace(const std::vector<Line>& lines);

  const std::vector<Line>& Lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
};

// True when `a` and `b` are the same header name (ASCII, any case).
bool SameHeaderName(std::string_view a, std::string_view b);

// An answer's header lines in their order: name, value (trimmed).
using AnswerHeaders = std::vector<std::pair<std::string, std::string>>;

// Spaces and tabs off both ends.
std::string_view TrimBlanks(std::string_view s);
// The values of a comma-separated list, trimmed.
std::vector<std::string_view> ListItems(std::string_view value);
// The first value of header `name`, when present.
std::optional<std::string> FirstHeader(const AnswerHeaders& headers, std::string_view name);
// Every value of header `name`, joined with ", ".
std::string JoinedHeader(const AnswerHeaders& headers, std::string_view name);
// The value a query level that names a header asks for, when present; none
// for the status code and the raw head. Content-Length gives its first value.
std::optional<std::string> QueriedHeader(const AnswerHeaders& headers, HttpInfo level);
// False when the Content-Length values (repeated headers, or a list in one)
// are not all the same: such an answer has no trustworthy end. Else `length`
// is the value, when there is one.
bool OneContentLength(const AnswerHeaders& headers, std::optional<std::string_view>& length);
// True when `challenge` (a WWW-Authenticate or Proxy-Authenticate value)
// offers the Basic scheme.
bool OffersBasic(std::string_view challenge);

}  // namespace platform::http_detail
