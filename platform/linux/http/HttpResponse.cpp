/*
 * Gathers one block of answer headers from lines fed in order, then serves lookups on it. A new
 * status line throws away what came before, so after several blocks the last one counts. Raw lines
 * and parsed name-value pairs are kept side by side: the first rebuild the block as text, the
 * second answer queries by name.
 */
#include "HttpResponse.h"

#include <cctype>

#include "HttpHeaders.h"

namespace platform::http_detail {

namespace {

std::string_view StripEol(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The three-digit code after the protocol word; 0 when there is none.
int ParseStatus(std::string_view line) {
  size_t sp = line.find(' ');
  // The length check guarantees three characters after the space: "HTTP/1.1 200" has its space at
  // 8 and needs 12 characters.
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  int code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

}  // namespace

bool Response::Feed(std::string_view line) {
  std::string_view text = StripEol(line);
  // A blank line ends the block only once a status line has been seen; stray ones before it are
  // ignored.
  if (text.empty()) return !statusLine_.empty();
  if (text.rfind("HTTP/", 0) == 0) {
    Clear();
    statusLine_ = std::string(text);
    status_ = ParseStatus(text);
    return false;
  }
  // A continuation extends the header before it: "A: b" followed by "  c" gives the value "b c",
  // while the raw line keeps its blanks.
  if ((text.front() == ' ' || text.front() == '\t') && !headers_.empty()) {  // folded line
    rawLines_.back() += std::string(text);
    headers_.back().second += " " + std::string(TrimBlanks(text));
    return false;
  }
  rawLines_.emplace_back(text);
  size_t colon = text.find(':');
  // A line without a colon survives in the raw text only.
  if (colon != std::string_view::npos)
    headers_.emplace_back(std::string(TrimBlanks(text.substr(0, colon))),
                          std::string(TrimBlanks(text.substr(colon + 1))));
  return false;
}

void Response::Clear() {
  statusLine_.clear();
  status_ = 0;
  rawLines_.clear();
  headers_.clear();
}

std::optional<std::string> Response::Header(std::string_view name) const {
  return FirstHeader(headers_, name);
}

std::string Response::Joined(std::string_view name) const {
  return JoinedHeader(headers_, name);
}

std::optional<std::string> Response::Value(HttpInfo level) const {
  if (statusLine_.empty()) return std::nullopt;
  if (level == HttpInfo::StatusCode) {
    // A status line without a readable code counts as having no status, not as "0".
    if (status_ == 0) return std::nullopt;
    return std::to_string(status_);
  }
  if (level == HttpInfo::RawHeadersCrlf) {
    std::string raw = statusLine_ + "\r\n";
    for (const std::string& l : rawLines_) raw += l + "\r\n";
    return raw + "\r\n";
  }
  return QueriedHeader(headers_, level);
}

bool Response::LengthsDiffer() const {
  std::optional<std::string_view> length;
  return !OneContentLength(headers_, length);
}

Response Response::FromStatus(int status) {
  Response r;
  // Goes through Feed so that status line and code agree, as for a received block.
  r.Feed("HTTP/1.1 " + std::to_string(status) + "\r\n");
  return r;
}

}  // namespace platform::http_detail
