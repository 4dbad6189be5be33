#include "platform/LastError.h"

#include "SystemHeaders.h"

namespace platform {

// The system's own per-thread value: what the calls of Windows set is what
// the callers read, and ours add to it.
uint32_t GetLastError() noexcept {
  return ::GetLastError();
}
void SetLastError(uint32_t code) noexcept {
  ::SetLastError(code);
}

}  // namespace platform
