#pragma once
// Priorities of worker threads and the system priorities they stand for.
#include <array>
#include <cstdint>

namespace winthread {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The system priority of each TThreadPriority (THREAD_PRIORITY_IDLE ..
// THREAD_PRIORITY_TIME_CRITICAL).
inline constexpr std::array<int32_t, 7> ThreadPriorities = {-15, -2, -1, 0, 1, 2, 15};

// The entry whose system priority equals `systemPriority`; tpNormal when none does.
constexpr TThreadPriority ThreadPriorityOf(int32_t systemPriority) {
  for (size_t i = 0; i < ThreadPriorities.size(); ++i) {
    if (ThreadPriorities[i] == systemPriority) return static_cast<TThreadPriority>(i);
  }
  return tpNormal;
}

}  // namespace winthread
