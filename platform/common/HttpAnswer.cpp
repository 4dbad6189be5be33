/*
 * Turns the received lines of an HTTP answer's head into a status, a normalised copy of the head,
 * a header list and a body length. HeadReader::Take gathers lines in raw_ until an empty one
 * closes the head, then hands the whole text to JudgeHead, which parses it from the start. A 1xx
 * head is dropped and gathering goes on, while the line and byte totals keep running, so Clear has
 * to come before the reader is used for another answer.
 */
#include "HttpAnswer.h"

#include <limits>

namespace platform::http_detail {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The three-digit code after the protocol word; 0 when the line has none.
int StatusOf(std::string_view line) {
  if (line.rfind("HTTP/", 0) != 0) return 0;
  // In "HTTP/1.1 200 OK" the blank is at 8, so the digits are at 9 to 11 and index 12 must be a
  // blank or past the end.
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  int code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (!IsDigit(line[i])) return 0;
    code = code * 10 + (line[i] - '0');
  }
  // "2000" is no status 200.
  if (line.size() > sp + 4 && line[sp + 4] != ' ') return 0;
  return code >= 100 ? code : 0;
}

// Digits only, within 64 bits: "+5", "0x5", "5 " and 2^64 + 5 are no lengths.
std::optional<uint64_t> LengthOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161 a next digit 5 still fits and gives 2^64 - 1, while a 6 lowers the bound
    // to 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A line without its end; false when it holds a CR or NUL of its own, which
// a reader further on could take for a line end or the end of the text.
bool CleanLine(std::string_view& line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the view
  // would end at the NUL and look for CR alone.
  return line.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> Answer::Value(HttpInfo level) const {
  if (level == HttpInfo::StatusCode) return std::to_string(status);
  if (level == HttpInfo::RawHeadersCrlf) return raw;
  return QueriedHeader(headers, level);
}

Answer Answer::FromStatus(int status) {
  Answer a;
  a.status = status;
  a.raw = "HTTP/1.1 " + std::to_string(status) + "\r\n\r\n";
  return a;
}

// `out` is reset first but filled while parsing, so after Bad it can hold part of a head; its
// contents count only with the other verdicts.
HeadVerdict JudgeHead(std::string_view raw, Answer& out) {
  out = Answer{};
  if (raw.size() > kMaxHeadBytes) return HeadVerdict::Bad;
  std::string_view rest = raw;
  std::size_t lines = 0;
  bool ended = false;
  while (!rest.empty() && !ended) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    if (!CleanLine(line) || ++lines > kMaxHeadLines) return HeadVerdict::Bad;
    // A status of 0 doubles as the state "no status line seen yet", which works because StatusOf
    // returns 0 for every line it refuses.
    if (out.status == 0) {
      if (line.empty()) continue;  // blank lines before the status line
      out.status = StatusOf(line);
      if (out.status == 0) return HeadVerdict::Bad;
      out.raw.append(line).append("\r\n");
      continue;
    }
    if (line.empty()) {
      ended = true;
      continue;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !out.headers.empty()) {  // folded line
      // raw ends in CR LF at this point, so the insertion goes in front of that pair: "X: a"
      // followed by " b" becomes "X: a b" with one line end.
      out.raw.insert(out.raw.size() - 2, line);
      out.headers.back().second += " " + std::string(TrimBlanks(line));
      continue;
    }
    out.raw.append(line).append("\r\n");
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                             std::string(TrimBlanks(line.substr(colon + 1))));
  }
  if (out.status == 0) return HeadVerdict::Bad;
  out.raw += "\r\n";
  // Returns before the length checks, so a Content-Length in a 1xx head is not judged.
  if (out.status < 200) return HeadVerdict::Interim;
  std::optional<std::string_view> length;
  if (!OneContentLength(out.headers, length)) return HeadVerdict::Bad;
  if (length) {
    out.length = LengthOf(*length);
    if (!out.length) return HeadVerdict::Bad;
  }
  return HeadVerdict::Final;
}

HeadReader::Step HeadReader::Take(std::string_view line) {
  std::string_view text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() && raw_.empty()) return Step::More;  // blank lines before a status line
  raw_.append(line);
  ++lines_;
  if (interim_ + raw_.size() > kMaxHeadBytes || lines_ > kMaxHeadLines) return Step::Bad;
  // An empty text closes the head only if its line really ended in LF; a lone CR is kept and more
  // input is awaited.
  if (!text.empty() || line.find('\n') == std::string_view::npos) return Step::More;
  switch (JudgeHead(raw_, answer_)) {
    case HeadVerdict::Final:
      raw_.clear();
      return Step::Final;
    case HeadVerdict::Interim:
      // The skipped head's bytes move into the running total, so a long series of 1xx answers
      // still reaches kMaxHeadBytes. lines_ is not reset here for the same reason.
      interim_ += raw_.size();
      raw_.clear();
      return Step::More;
    case HeadVerdict::Bad:
      break;
  }
  return Step::Bad;
}

void HeadReader::Clear() {
  raw_.clear();
  lines_ = 0;
  interim_ = 0;
  answer_ = {};
}

}  // namespace platform::http_detail
