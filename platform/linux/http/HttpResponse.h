#pragma once
// One block of answer headers as the header callback hands them over: the
// status line, then header lines, then the blank line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HttpHeaders.h"
#include "platform/HttpTypes.h"

namespace platform::http_detail {

class Response {
 public:
  // Takes one line with its line end. Returns true when the line was the
  // blank line that ends the block.
  bool Feed(std::string_view line);
  void Clear();

  int Status() const { return status_; }
  // The first value of header `name`, when present.
  std::optional<std::string> Header(std::string_view name) const;
  // Every value of header `name`, joined with ", ".
  std::string Joined(std::string_view name) const;
  // The value a query level asks for, when present. Content-Length gives its
  // first value, which LengthsDiffer tells apart from the others.
  std::optional<std::string> Value(HttpInfo level) const;
  // True when Content-Length values (repeated headers, or a list in one)
  // are not all the same: such an answer has no trustworthy end.
  bool LengthsDiffer() const;
  // A block made of a status line alone (a proxy's refusal of a tunnel).
  static Response FromStatus(int status);

 private:
  std::string statusLine_;
  int status_ = 0;
  std::vector<std::string> rawLines_;  // header lines without their line ends
  AnswerHeaders headers_;
};

}  // namespace platform::http_detail
