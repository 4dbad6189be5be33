#pragma once
// The calling thread's last error code, in GetLastError's place.
// Codes are the system's own; ErrorCodes.h names those that code above the
// layer compares with or sets. 0 means no error.
// Platform calls that fail set it; calls that succeed leave it alone.
#include <cstdint>

namespace platform {

uint32_t GetLastError() noexcept;
void SetLastError(uint32_t code) noexcept;

}  // namespace platform
