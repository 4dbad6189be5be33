#pragma once
// The last-error code (an errno value) for a failed libcurl transfer.
#include <cstdint>

#include "Imports.h"

namespace platform::http_detail {

uint32_t ErrnoOf(CURLcode code) noexcept;

}  // namespace platform::http_detail
