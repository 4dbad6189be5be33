// The suspension count of a thread's context, the same on every backend;
// where each backend keeps the calling thread's context is its own.
#include "ThreadContext.h"

namespace platform::detail {

int ThreadContext::Resume() noexcept {
  int c = count_.load(std::memory_order_acquire);
  while (c > 0 && !count_.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) {
  }
  if (c == 1) WakeAlways();
  return c;
}

void ThreadContext::ParkWhileSuspended() {
  if (SuspendCount() > 0 && !Killed()) Park([&] { return SuspendCount() == 0 || Killed(); });
  if (Killed()) throw ThreadKilled{};
}

}  // namespace platform::detail
