#include "HttpResponse.h"

#include <cctype>

#include "HttpHeaders.h"

namespace platform::http_detail {

namespace {

std::string_view StripEol(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The three-digit code after the protocol word; 0 when there is none.
int ParseStatus(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  int code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

const char* HeaderName(HttpInfo level) {
  switch (level) {
    case HttpInfo::ContentType:
      return "Content-Type";
    case HttpInfo::ContentLength:
      return "Content-Length";
    case HttpInfo::ContentLanguage:
      return "Content-Language";
    case HttpInfo::Date:
      return "Date";
    case HttpInfo::Expires:
      return "Expires";
    case HttpInfo::LastModified:
      return "Last-Modified";
    case HttpInfo::ContentEncoding:
      return "Content-Encoding";
    case HttpInfo::Location:
      return "Location";
    case HttpInfo::WwwAuthenticate:
      return "WWW-Authenticate";
    case HttpInfo::ContentRange:
      return "Content-Range";
    case HttpInfo::ETag:
      return "ETag";
    case HttpInfo::StatusCode:
    case HttpInfo::RawHeadersCrlf:
      break;
  }
  return nullptr;
}

// The values of a comma-separated list, trimmed.
std::vector<std::string_view> ListItems(std::string_view value) {
  std::vector<std::string_view> items;
  for (;;) {
    const size_t comma = value.find(',');
    items.push_back(Trim(value.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

bool Response::Feed(std::string_view line) {
  std::string_view text = StripEol(line);
  if (text.empty()) return !statusLine_.empty();
  if (text.rfind("HTTP/", 0) == 0) {
    Clear();
    statusLine_ = std::string(text);
    status_ = ParseStatus(text);
    return false;
  }
  if ((text.front() == ' ' || text.front() == '\t') && !headers_.empty()) {  // folded line
    rawLines_.back() += std::string(text);
    headers_.back().second += " " + std::string(Trim(text));
    return false;
  }
  rawLines_.emplace_back(text);
  size_t colon = text.find(':');
  if (colon != std::string_view::npos)
    headers_.emplace_back(std::string(Trim(text.substr(0, colon))),
                          std::string(Trim(text.substr(colon + 1))));
  return false;
}

void Response::Clear() {
  statusLine_.clear();
  status_ = 0;
  rawLines_.clear();
  headers_.clear();
}

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers_)
    if (SameHeaderName(k, name)) return v;
  return std::nullopt;
}

std::string Response::Joined(std::string_view name) const {
  std::string all;
  for (const auto& [k, v] : headers_) {
    if (!SameHeaderName(k, name)) continue;
    if (!all.empty()) all += ", ";
    all += v;
  }
  return all;
}

std::optional<std::string> Response::Value(HttpInfo level) const {
  if (statusLine_.empty()) return std::nullopt;
  if (level == HttpInfo::StatusCode) {
    if (status_ == 0) return std::nullopt;
    return std::to_string(status_);
  }
  if (level == HttpInfo::RawHeadersCrlf) {
    std::string raw = statusLine_ + "\r\n";
    for (const std::string& l : rawLines_) raw += l + "\r\n";
    return raw + "\r\n";
  }
  const char* name = HeaderName(level);
  if (name == nullptr) return std::nullopt;
  auto value = Header(name);
  if (value && level == HttpInfo::ContentLength) return std::string(ListItems(*value).front());
  return value;
}

bool Response::LengthsDiffer() const {
  std::optional<std::string_view> first;
  for (const auto& [k, v] : headers_) {
    if (!SameHeaderName(k, "Content-Length")) continue;
    for (std::string_view item : ListItems(v)) {
      if (!first) first = item;
      if (item != *first) return true;
    }
  }
  return false;
}

Response Response::FromStatus(int status) {
  Response r;
  r.Feed("HTTP/1.1 " + std::to_string(status) + "\r\n");
  return r;
}

bool OffersBasic(std::string_view challenge) {
  // Schemes start the value or follow a comma: "Basic realm=..", "Digest .., Basic ..".
  size_t pos = 0;
  while (pos < challenge.size()) {
    std::string_view rest = Trim(challenge.substr(pos));
    if (rest.size() >= 5 && SameHeaderName(rest.substr(0, 5), "basic") &&
        (rest.size() == 5 || rest[5] == ' ' || rest[5] == ','))
      return true;
    size_t comma = challenge.find(',', pos);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

}  // namespace platform::http_detail
