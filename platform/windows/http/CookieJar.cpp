// The session's cookies: name and value per host and path, as servers set
// them. Attributes other than Path and Max-Age are not looked at.
#include "CookieJar.h"

#include <algorithm>
#include <cctype>

namespace platform::http_detail {

namespace {

// Only spaces and tabs go; the result is a view into the caller's text, so it must not outlive
// that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The folder of a request path: a cookie set without Path holds for it.
std::string DefaultPath(const std::string& path) {
  // The query is cut off first, since a slash inside it would be taken for the last one:
  // "/a/b?x=/c" gives "/a".
  const std::string p = path.substr(0, path.find('?'));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash);
}

// A plain prefix is not enough, the match must end at a folder border: "/app" holds for "/app" and
// "/app/x" but not for "/apple". `cookiePath` must not be empty because of back(); Take stores no
// empty path.
bool PathMatches(const std::string& cookiePath, const std::string& requestPath) {
  const std::string p = requestPath.substr(0, requestPath.find('?'));
  if (p.rfind(cookiePath, 0) != 0) return false;
  return p.size() == cookiePath.size() || cookiePath.back() == '/' || p[cookiePath.size()] == '/';
}

}  // namespace

void CookieJar::Take(const std::string& host, const std::string& path,
                     const std::vector<std::string>& setCookies) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& line : setCookies) {
    std::string_view rest = line;
    const size_t semi = rest.find(';');
    const std::string_view pair = Trim(rest.substr(0, semi));
    const size_t eq = pair.find('=');
    // A line without "=" or with an empty name is skipped; "a=" is kept with an empty value, and
    // "t=a=b" splits at the first "=" into "t" and "a=b".
    if (eq == std::string_view::npos || eq == 0) continue;
    Cookie c{std::string(Trim(pair.substr(0, eq))), std::string(Trim(pair.substr(eq + 1))), host,
             DefaultPath(path)};
    bool expired = false;
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!rest.empty()) {
      const size_t next = rest.find(';');
      const std::string_view attr = Trim(rest.substr(0, next));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
      const size_t aeq = attr.find('=');
      std::string name(Trim(attr.substr(0, aeq)));
      // Attribute names compare without regard to case; the unsigned char parameter keeps bytes
      // above 127 from reaching tolower as negative values, which is undefined.
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char ch) { return std::tolower(ch); });
      const std::string_view value =
          aeq == std::string_view::npos ? std::string_view() : Trim(attr.substr(aeq + 1));
      if (name == "path" && !value.empty() && value.front() == '/') c.path = std::string(value);
      // Zero or a negative age deletes the cookie; a positive one is not timed.
      if (name == "max-age" && !value.empty() && (value.front() == '-' || value == "0")) expired = true;
    }
    // Name, host and path together identify a cookie. The old one goes even when the new one is
    // expired, which is how a server deletes it; otherwise the new one takes its place at the end.
    std::erase_if(cookies_,
                  [&](const Cookie& o) { return o.name == c.name && o.host == c.host && o.path == c.path; });
    if (!expired) cookies_.push_back(std::move(c));
  }
}

std::string CookieJar::For(const std::string& host, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string header;
  for (const Cookie& c : cookies_) {
    // The host must be equal to the character, so a cookie is not sent to subdomains.
    if (c.host != host || !PathMatches(c.path, path)) continue;
    if (!header.empty()) header += "; ";
    header += c.name + "=" + c.value;
  }
  return header;
}

}  // namespace platform::http_detail
