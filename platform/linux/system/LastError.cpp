/*
 * Keeps one error code per thread, zero until that thread sets one.
 */
#include "platform/LastError.h"

namespace platform {

namespace {
thread_local uint32_t t_last_error = 0;
}

uint32_t GetLastError() noexcept {
  return t_last_error;
}
void SetLastError(uint32_t code) noexcept {
  t_last_error = code;
}

}  // namespace platform
