#pragma once
// Small system facts that the code common to both backends asks for; each
// backend defines them.
#include <cstdint>

namespace platform::detail {

// The number of this process, as temporary file names carry it.
uint32_t ProcessNumber() noexcept;

}  // namespace platform::detail
