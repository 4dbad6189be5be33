// EscapeURL on any bytes: the result holds only bytes allowed in a request
// line, each escape is "%" and two upper-case hex digits, and decoding the
// result gives the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "winhttp/WinHTTP.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

int UpperHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Allowed(unsigned char b) {
  const std::string banned = " #%*+<>";
  return b >= 0x20 && b < 0x80 && banned.find(static_cast<char>(b)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string escaped = EscapeURL(input);
  std::string decoded;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%') {
      Check(i + 2 < escaped.size());
      const int hi = UpperHex(escaped[i + 1]);
      const int lo = UpperHex(escaped[i + 2]);
      Check(hi >= 0 && lo >= 0);
      const auto b = static_cast<unsigned char>(hi * 16 + lo);
      Check(!Allowed(b));  // nothing is escaped that could stand as it is
      decoded.push_back(static_cast<char>(b));
      i += 2;
    } else {
      Check(Allowed(static_cast<unsigned char>(escaped[i])));
      decoded.push_back(escaped[i]);
    }
  }
  Check(decoded == input);
  return 0;
}
