#pragma once
// WinInet's error codes turned into the named values of the HTTP interface.
#include <cstdint>

namespace platform::http_detail {

// The interface's value for a failed WinInet call's GetLastError code.
uint32_t ErrnoOfWinInet(uint32_t code) noexcept;

}  // namespace platform::http_detail
