#pragma once
// The tick counter, in GetTickCount's place.
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows
// counter; only differences mean something.
uint32_t GetTickCount() noexcept;

}  // namespace platform
