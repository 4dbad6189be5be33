#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace platform::http_detail {

// Session-wide cookies, kept by the layer: WinInet's own store is the
// user's, shared by every program and kept on disk.
class CookieJar {
 public:
  // Takes the Set-Cookie values of an answer from `host` for `path`.
  void Take(const std::string& host, const std::string& path, const std::vector<std::string>& setCookies);
  // The Cookie header value for a request to `host` and `path`; empty when none.
  std::string For(const std::string& host, const std::string& path) const;

 private:
  struct Cookie {
    std::string name, value, host, path;
  };
  mutable std::mutex mu_;
  std::vector<Cookie> cookies_;
};

}  // namespace platform::http_detail
