#include "ThreadContext.h"

namespace platform::detail {

namespace {
thread_local std::shared_ptr<ThreadContext> t_context;
}

ThreadContext& ThreadContext::Current() {
  if (!t_context) t_context = std::make_shared<ThreadContext>();
  return *t_context;
}

void ThreadContext::Install(std::shared_ptr<ThreadContext> ctx) {
  t_context = std::move(ctx);
}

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
