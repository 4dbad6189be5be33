#include "winhttp/Progress.h"

#include <cfenv>
#include <cmath>

namespace winhttp {

namespace {
// Rounds to the nearest whole number, ties to the even one.
long double RoundEven(long double v) {
  return std::nearbyint(v);
}
}  // namespace

TProgressFigures CalcProgress(uint32_t DataSize, uint32_t BytesRead, uint32_t RangeStart, uint32_t NowTick,
                              uint32_t StartTick) {
  TProgressFigures f;
  const uint32_t total = DataSize + RangeStart;
  const uint32_t have = BytesRead + RangeStart;
  if (total != 0) {
    const long double pct = RoundEven(static_cast<long double>(have) * 100 / static_cast<long double>(total));
    if (std::isfinite(pct) && pct >= 0 && pct < 18446744073709551616.0L)
      f.PercentsDone = static_cast<uint8_t>(static_cast<uint64_t>(pct) & 0xFFu);
  }
  f.ElapsedTime = (NowTick - StartTick) / 1000;
  if (BytesRead != 0) {
    const long double est = RoundEven(static_cast<long double>(DataSize) / BytesRead * f.ElapsedTime);
    f.EstimatedTimeLeft =
        static_cast<int32_t>(static_cast<int64_t>(est) - static_cast<int64_t>(f.ElapsedTime));
  }
  f.TransferRate = static_cast<float>(static_cast<long double>(BytesRead) / 1024);
  if (f.ElapsedTime != 0)
    f.TransferRate = static_cast<float>(f.TransferRate / static_cast<float>(f.ElapsedTime));
  return f;
}

}  // namespace winhttp
