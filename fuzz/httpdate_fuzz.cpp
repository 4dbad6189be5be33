// HTTPDateToDateTime on any bytes: never throws, and the value is a finite
// number within the years 1 to 9999, moved by at most a zone and a bias.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "winhttp/WinHTTP.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TDateTime value = HTTPDateToDateTime(text);
  Check(std::isfinite(value));
  // 1 January 0001 and 31 December 9999, plus a day either way for zone and bias.
  Check(value >= -693593.0 - 2 && value <= 2958465.0 + 3);
  // An empty or blank text gives exactly 0.
  bool blank = true;
  for (char c : text) blank = blank && static_cast<unsigned char>(c) <= 0x20;
  if (blank) Check(value == 0);
  Check(ZoneOffsetToTime(text) >= -1 && ZoneOffsetToTime(text) <= 1);
  return 0;
}
