#pragma once
// How the file functions turn the file system's results into the last error,
// and the hooks of the common file code that each backend defines.
#include <cstdint>

#include "platform/Files.h"
#include "platform/LastError.h"

namespace platform::detail {

// Takes a result of the file system: true for success, else false with the last error set.
inline bool Ok(int64_t result) {
  if (result >= 0) return true;
  SetLastError(static_cast<uint32_t>(-result));
  return false;
}

inline bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// Writes what `h` takes of `count` bytes at once: the count, or below 0 the
// negated error.
int64_t WriteOnce(FileHandle h, const void* data, size_t count);

// A write to `h` failed with `result` (< 0). True once the file takes more
// (a full pipe drained, when `wait` asks to wait for that); false with the
// last error set when the write ends here.
bool WaitToWriteMore(FileHandle h, int64_t result, bool wait);

}  // namespace platform::detail
