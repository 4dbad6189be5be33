#pragma once
// The proxy bypass list in its Windows form: entries separated by ";" or
// blanks, "*" and "?" wildcards, "<local>" for host names without a dot.
#include <string>
#include <string_view>
#include <vector>

namespace platform::http_detail {

class ProxyBypass {
 public:
  explicit ProxyBypass(std::string_view list);
  // True when `host` (with `port`) is to be reached without the proxy.
  bool Matches(const std::string& host, int port) const;

 private:
  std::vector<std::string> entries_;
};

}  // namespace platform::http_detail
