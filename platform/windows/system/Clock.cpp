#include "platform/Clock.h"

#include "SystemHeaders.h"

namespace platform {

uint32_t GetTickCount() noexcept {
  // The 64-bit counter cut to 32 bits is the 32-bit one, without its compiler warning.
  return static_cast<uint32_t>(::GetTickCount64());
}

}  // namespace platform
