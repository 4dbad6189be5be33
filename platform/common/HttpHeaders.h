#pragma once
// A request's own header lines, with the add and replace rules of the Windows
// header call.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  bool Has(std::string_view name) const;
  const std::vector<Line>& Lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
};

// True when `a` and `b` are the same header name (ASCII, any case).
bool SameHeaderName(std::string_view a, std::string_view b);

}  // namespace platform::http_detail
