#pragma once
// An answer's head as both backends judge it: the status line and header
// lines with their limits, and what the layer keeps of a final answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HttpHeaders.h"
#include "platform/HttpTypes.h"

namespace platform::http_detail {

// A head longer than this, or of more lines, ends the send with
// kErrorBadAnswer; interim (1xx) heads before the final one count too.
inline constexpr std::size_t kMaxHeadBytes = 256u << 10;
inline constexpr std::size_t kMaxHeadLines = 1000;

struct Answer {
  int status = 0;
  std::string raw;  // status line and header lines, each ending CR LF, then an empty line
  AnswerHeaders headers;
  std::optional<uint64_t> length;  // Content-Length, when announced

  // The value a query level asks for, when present.
  std::optional<std::string> Value(HttpInfo level) const;
  // A head made of a status line alone (a proxy's refusal of a tunnel).
  static Answer FromStatus(int status);
};

enum class HeadVerdict {
  Final,    // an answer: `out` holds it
  Interim,  // a 1xx answer: skipped, the real one follows
  Bad,      // no HTTP answer, or one whose framing cannot be trusted
};

// Judges one whole head: the status line ("HTTP/x.y", a blank, exactly three
// digits, then a blank or the line's end), header lines ending LF or CR LF
// (folded lines joined to the one before, lines without a colon skipped), up
// to the empty line or the end of `raw`. Bad: no status line, a bare CR or a
// NUL in a line, a Content-Length that is not digits only within 64 bits,
// differing Content-Length values, more than kMaxHeadBytes or kMaxHeadLines.
HeadVerdict JudgeHead(std::string_view raw, Answer& out);

// Collects the heads of one answer line by line as a backend receives them
// (each line with its end), skipping interim ones, within the same limits.
class HeadReader {
 public:
  enum class Step { More, Final, Bad };
  // Takes one line. Final: the head that ended here is in Answer().
  Step Take(std::string_view line);
  const http_detail::Answer& Answer() const { return answer_; }
  void Clear();

 private:
  std::string raw_;
  std::size_t lines_ = 0;
  std::size_t interim_ = 0;  // bytes of interim heads already skipped
  http_detail::Answer answer_;
};

}  // namespace platform::http_detail
