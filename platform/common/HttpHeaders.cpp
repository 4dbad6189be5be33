/*
 * Parses, edits and searches header lines, with names compared in any case. For a request, Parse
 * turns a text block into lines, which Add or Replace then merges into the list. For an answer,
 * the lookups walk the lines in their received order, and ListItems splits comma-separated values
 * for those that need single items. The items are views into the caller's text, so that text has
 * to outlive them.
 */
#include "HttpHeaders.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace platform::http_detail {

namespace {
// Unlike TrimBlanks this also takes a trailing CR, which is what remains of a CR LF end once Parse
// has split the block at LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Null marks the levels that name no header line; QueriedHeader turns it into "no value".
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

}  // namespace

bool SameHeaderName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because std::tolower is undefined for negative values other than
           // EOF, which a plain char above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Lines are collected locally and moved to `out` at the end, so a bad line halfway through leaves
// `out` untouched.
bool HeaderList::Parse(std::string_view block, std::vector<Line>& out) {
  std::vector<Line> lines;
  while (!block.empty()) {
    size_t eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
    if (Trim(line).empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = Trim(line.substr(0, colon));
    // Blanks around the name are trimmed off first, so " Accept : x" passes, while "My Name: x" is
    // refused for the blank inside.
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return false;
    lines.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  out = std::move(lines);
  return true;
}

void HeaderList::Add(const std::vector<Line>& lines) {
  lines_.insert(lines_.end(), lines.begin(), lines.end());
}

// Lines are applied one after another, so of two with the same name in one call the later one
// wins. With A:1, B:2, A:3 in the list, A:9 gives A:9, B:2, and A with an empty value leaves B:2.
void HeaderList::Replace(const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    auto same = [&](const Line& x) { return SameHeaderName(x.first, l.first); };
    auto first = std::find_if(lines_.begin(), lines_.end(), same);
    if (first == lines_.end()) {
      if (!l.second.empty()) lines_.push_back(l);
      continue;
    }
    // Kept as an index because erasing invalidates the iterator. No match stands before the first
    // one, so the index still marks the same place afterwards.
    const size_t at = static_cast<size_t>(first - lines_.begin());
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(), same), lines_.end());
    if (!l.second.empty()) lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), l);
  }
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The result has at least one item: an empty value gives one empty item, and "a, b," gives "a",
// "b" and "". QueriedHeader relies on this when it calls front().
std::vector<std::string_view> ListItems(std::string_view value) {
  std::vector<std::string_view> items;
  for (;;) {
    const size_t comma = value.find(',');
    items.push_back(TrimBlanks(value.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    value.remove_prefix(comma + 1);
  }
}

std::optional<std::string> FirstHeader(const AnswerHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (SameHeaderName(k, name)) return v;
  return std::nullopt;
}

std::string JoinedHeader(const AnswerHeaders& headers, std::string_view name) {
  std::string all;
  for (const auto& [k, v] : headers) {
    if (!SameHeaderName(k, name)) continue;
    if (!all.empty()) all += ", ";
    all += v;
  }
  return all;
}

std::optional<std::string> QueriedHeader(const AnswerHeaders& headers, HttpInfo level) {
  const char* name = HeaderName(level);
  if (name == nullptr) return std::nullopt;
  auto value = FirstHeader(headers, name);
  // A repeated length sent as "5, 5" is reported as "5".
  if (value && level == HttpInfo::ContentLength) return std::string(ListItems(*value).front());
  return value;
}

// Values are compared as text, so "5" and "5, 5" agree but "5" and "05" do not. `length` should
// come in empty, since a preset value would be compared too. It ends up as a view into `headers`,
// which must stay unchanged while it is used. Whether the value is a number is left to the caller.
bool OneContentLength(const AnswerHeaders& headers, std::optional<std::string_view>& length) {
  for (const auto& [k, v] : headers) {
    if (!SameHeaderName(k, "Content-Length")) continue;
    for (std::string_view item : ListItems(v)) {
      if (length && item != *length) return false;
      length = item;
    }
  }
  return true;
}

bool OffersBasic(std::string_view challenge) {
  // Schemes start the value or follow a comma: "Basic realm=..", "Digest .., Basic ..".
  size_t pos = 0;
  while (pos < challenge.size()) {
    std::string_view rest = TrimBlanks(challenge.substr(pos));
    // The character after the five letters has to end the word, so "Basic realm=x" and "Basic,
    // Digest" match but "Basics" does not. The size test comes first, so rest[5] is read only when
    // it exists.
    if (rest.size() >= 5 && SameHeaderName(rest.substr(0, 5), "basic") &&
        (rest.size() == 5 || rest[5] == ' ' || rest[5] == ','))
      return true;
    const size_t comma = challenge.find(',', pos);
    if (comma == std::string_view::npos) break;
    // Resumes behind the comma: for "Negotiate, Basic" the second round starts at " Basic" and
    // matches once the blank is trimmed.
    pos = comma + 1;
  }
  return false;
}

}  // namespace platform::http_detail
