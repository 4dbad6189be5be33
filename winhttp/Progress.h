#pragma once
// The progress figures of a transfer.
#include <cstdint>

namespace winhttp {

struct TProgressFigures {
  uint8_t PercentsDone = 0;
  uint32_t ElapsedTime = 0;       // whole seconds
  int32_t EstimatedTimeLeft = 0;  // seconds
  float TransferRate = 0;         // kilobytes per second
};

// From the announced length D, the bytes read B and the resume position R
// (64-bit: a body past 4 GiB counts as it is) and the ticks now and at the
// start. Percent: the low 8 bits of round((B+R)*100/(D+R)), 0 when D+R is 0;
// the elapsed seconds survive a wrap of the tick counter; the estimate is
// round(D/B * elapsed) - elapsed, held to the 32-bit range; the rate is
// kilobytes read, per second once a second has passed. Rounding is to the
// nearest, ties to even.
TProgressFigures CalcProgress(uint64_t DataSize, uint64_t BytesRead, uint64_t RangeStart, uint32_t NowTick,
                              uint32_t StartTick);

// A figure for an event's 32-bit Integer parameter: one past its range is
// given as the largest value the type holds.
inline int EventFigure(uint64_t value) {
  return value > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(value);
}

}  // namespace winhttp
