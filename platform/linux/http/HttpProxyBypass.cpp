/*
 * Splits a bypass list into entries once, then tries a host against them in order until one fits.
 * An entry has to cover the whole of the host or of "host:port", not just a part, unless it is the
 * special local entry.
 */
#include "HttpProxyBypass.h"

#include <cctype>

namespace platform::http_detail {

namespace {

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Glob match of `text` against `pattern` ("*", "?"), ASCII case ignored.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  // starP is the last "*" met and starT the text position where the pattern after it is being
  // tried. On a mismatch the star swallows one more character and matching resumes behind it:
  // "*.ab" on "x.a.ab" fails at the second dot, then succeeds with the star holding "x.a".
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

ProxyBypass::ProxyBypass(std::string_view list) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find_first_of("; \t\r\n", pos);
    if (end == std::string_view::npos) end = list.size();
    // Neighbouring separators leave empty pieces, which are dropped: "a; b" gives two entries.
    if (end > pos) entries_.emplace_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
}

bool ProxyBypass::Matches(const std::string& rawHost, int port) const {
  std::string host = rawHost;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string hostPort = host + ":" + std::to_string(port);
  for (const std::string& e : entries_) {
    if (e == "<local>") {
      // The colon test keeps out IPv6 addresses such as "::1", which have no dot either.
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
      continue;
    }
    std::string_view pattern = e;
    for (std::string_view scheme : {"http://", "https://"})
      if (pattern.substr(0, scheme.size()) == scheme) pattern.remove_prefix(scheme.size());
    if (WildcardMatch(pattern, host) || WildcardMatch(pattern, hostPort)) return true;
  }
  return false;
}

}  // namespace platform::http_detail
