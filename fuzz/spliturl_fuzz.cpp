// SplitURL on any bytes: no crash, outputs untouched on failure, and on
// success pieces within their limits, free of zero bytes, in their shapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "winhttp/WinHTTP.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HasZero(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  std::string scheme = "s?", host = "h?", path = "p?", user = "u?", password = "w?", extra = "x?";
  uint16_t port = 4321;
  if (!SplitURL(url, scheme, host, path, user, password, extra, port)) {
    Check(scheme == "s?" && host == "h?" && path == "p?" && user == "u?" && password == "w?" &&
          extra == "x?" && port == 4321);
    return 0;
  }
  Check(!scheme.empty() && scheme.size() <= 32 && host.size() <= 256 && user.size() <= 128 &&
        password.size() <= 128 && path.size() <= 2048 && extra.size() <= 2048);
  for (const std::string* piece : {&scheme, &host, &path, &user, &password, &extra}) Check(!HasZero(*piece));
  for (char c : scheme)
    Check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
  Check(extra.empty() || extra[0] == '?' || extra[0] == '#');
  if (scheme == "http") Check(port != 0);
  // An address without "://" is read as http.
  if (url.find("://") == std::string::npos) Check(scheme == "http");
  return 0;
}
