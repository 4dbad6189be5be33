#pragma once
// WinInet's error codes gathered onto the named codes of ErrorCodes.h, so
// that a caller compares with one name for each cause of failure.
#include <cstdint>

namespace platform::http_detail {

// The last error for a failed WinInet call's GetLastError code.
uint32_t ErrorOfWinInet(uint32_t code) noexcept;

}  // namespace platform::http_detail
