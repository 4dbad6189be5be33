#pragma once
// Points where a test can move the moment at which threads meet: it installs
// a hook that delays or yields there, so that a stop, a kill or a free lands
// at every step of a worker over many runs. Without a hook each point costs
// one load and one predictable branch.
#include <atomic>

namespace platform {

enum class SchedulePoint {
  ThreadStart,  // a worker begins its run
  CheckPoint,   // a worker looks whether it was told to stop
  CallPosted,   // a worker is about to queue a call into the main thread
  CallWoken,    // a worker woke while its call waited (served, refused or killed)
  CallServed,   // the main thread is about to run a worker's call
};

using ScheduleHook = void (*)(SchedulePoint point);

namespace detail {
extern std::atomic<ScheduleHook> g_scheduleHook;
}

// Any thread. Installs `hook` (nullptr removes it); tests only.
inline void SetScheduleHook(ScheduleHook hook) noexcept {
  detail::g_scheduleHook.store(hook, std::memory_order_seq_cst);
}

inline void AtSchedulePoint(SchedulePoint point) {
  if (ScheduleHook hook = detail::g_scheduleHook.load(std::memory_order_relaxed)) [[unlikely]]
    hook(point);
}

}  // namespace platform
