#include "HttpHeaders.h"

#include <algorithm>
#include <cctype>

namespace platform::http_detail {

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
}  // namespace

bool SameHeaderName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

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
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return false;
    lines.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  out = std::move(lines);
  return true;
}

void HeaderList::Add(const std::vector<Line>& lines) {
  lines_.insert(lines_.end(), lines.begin(), lines.end());
}

void HeaderList::Replace(const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    auto same = [&](const Line& x) { return SameHeaderName(x.first, l.first); };
    auto first = std::find_if(lines_.begin(), lines_.end(), same);
    if (first == lines_.end()) {
      if (!l.second.empty()) lines_.push_back(l);
      continue;
    }
    const size_t at = static_cast<size_t>(first - lines_.begin());
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(), same), lines_.end());
    if (!l.second.empty()) lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), l);
  }
}

bool HeaderList::Has(std::string_view name) const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const Line& l) { return SameHeaderName(l.first, name); });
}

}  // namespace platform::http_detail
