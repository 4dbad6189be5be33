/*
 * Computes percentage, elapsed time, time left and rate from byte counts and two tick values,
 * keeping nothing between calls. RangeStart counts towards the percentage only.
 */
#include "winhttp/Progress.h"

#include <cfenv>
#include <cmath>

namespace winhttp {

namespace {
// Rounds to the nearest whole number, ties to the even one.
long double RoundEven(long double v) {
  // Ties go to even only in the default rounding mode: 2.5 gives 2.
  return std::nearbyint(v);
}
}  // namespace

TProgressFigures CalcProgress(uint64_t DataSize, uint64_t BytesRead, uint64_t RangeStart, uint32_t NowTick,
                              uint32_t StartTick) {
  TProgressFigures f;
  const uint64_t total = DataSize + RangeStart;
  const uint64_t have = BytesRead + RangeStart;
  if (total != 0) {
    const long double pct = RoundEven(static_cast<long double>(have) * 100 / static_cast<long double>(total));
    if (std::isfinite(pct) && pct >= 0 && pct < 18446744073709551616.0L)
      f.PercentsDone = static_cast<uint8_t>(static_cast<uint64_t>(pct) & 0xFFu);
  }
  // Unsigned subtraction survives one wrap of the tick counter: from 0xFFFFFF00 to 744 is 1000
  // ticks.
  f.ElapsedTime = (NowTick - StartTick) / 1000;
  if (BytesRead != 0) {
    // Projected total minus time spent: 250 of 1000 bytes in 10 gives 40 - 10 = 30.
    const long double est =
        RoundEven(static_cast<long double>(DataSize) / static_cast<long double>(BytesRead) * f.ElapsedTime) -
        f.ElapsedTime;
    f.EstimatedTimeLeft = est >= INT32_MAX   ? INT32_MAX
                          : est <= INT32_MIN ? INT32_MIN
                                             : static_cast<int32_t>(est);
  }
  f.TransferRate = static_cast<float>(static_cast<long double>(BytesRead) / 1024);
  if (f.ElapsedTime != 0)
    f.TransferRate = static_cast<float>(f.TransferRate / static_cast<float>(f.ElapsedTime));
  return f;
}

}  // namespace winhttp
