#pragma once
// "Nothing more arrives", decided without a fixed wait.
#include <chrono>
#include <functional>

#include "platform/SchedulePoint.h"

namespace testsupport {

// On the main thread: serves the workers' calls until every worker thread of
// the layer has ended, then until a marker call, queued from another thread
// only now, has run. Calls are served in order, so every call a worker made
// has run or was refused once this returns true; false after `timeout`.
bool SettleWorkers(std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Installs a schedule hook for its life (platform/SchedulePoint.h).
class ScopedScheduleHook {
 public:
  explicit ScopedScheduleHook(platform::ScheduleHook hook) { platform::SetScheduleHook(hook); }
  ~ScopedScheduleHook() { platform::SetScheduleHook(nullptr); }
  ScopedScheduleHook(const ScopedScheduleHook&) = delete;
  ScopedScheduleHook& operator=(const ScopedScheduleHook&) = delete;
};

}  // namespace testsupport
