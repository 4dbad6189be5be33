// What the system says of being online; without a dial-up layer, always online.
#include "platform/Http.h"

namespace platform {

uint32_t HttpConnectedState() noexcept {
  return kHttpStateConnected;
}

bool HttpGoOnline(const std::string&) noexcept {
  return true;
}

}  // namespace platform
