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
// (all 32-bit, sums wrapping as such) and the ticks now and at the start.
// Percent: the low 8 bits of round((B+R)*100/(D+R)), 0 when D+R is 0; the
// elapsed seconds survive a wrap of the tick counter; the estimate is
// round(D/B * elapsed) - elapsed; the rate is kilobytes read, per second
// once a second has passed. Rounding is to the nearest, ties to even.
TProgressFigures CalcProgress(uint32_t DataSize, uint32_t BytesRead, uint32_t RangeStart, uint32_t NowTick,
                              uint32_t StartTick);

}  // namespace winhttp
