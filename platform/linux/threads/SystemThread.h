#pragma once
// A thread of the layer on Linux: a std::thread, an eventfd readable once it
// has ended, and its priority as a nice value.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ThreadImpl.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"

namespace platform {

struct SystemThread final : Thread::Impl {
  std::thread thread;
  UniqueFd endFd;
  std::mutex endLock;
  std::condition_variable endCv;
  pid_t tid = 0;  // guarded by priorityLock

  ~SystemThread() override {
    if (thread.joinable()) thread.join();
  }

  ThreadId Id() const noexcept override { return thread.get_id(); }

  // Windows priorities onto nice values: idle 19, lowest 10, below normal 5,
  // normal 0, above normal -5, highest -10, time critical -20.
  static int NiceOf(int priority) {
    if (priority <= -15) return 19;
    if (priority >= 15) return -20;
    return std::clamp(-5 * priority, -20, 19);
  }
  void ApplyPriority() {  // priorityLock held
    // Refused without the privilege to raise it: the value still reads back as set.
    if (tid != 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority));
  }

  void Run() {
    {
      std::lock_guard lock(priorityLock);
      tid = ::gettid();
      ApplyPriority();
    }
    RunEntry();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(endFd.Get(), &one, sizeof one);
    std::lock_guard lock(endLock);
    endCv.notify_all();
  }
};

// The system thread behind a valid Thread.
inline SystemThread& Sys(Thread::Impl& impl) {
  return static_cast<SystemThread&>(impl);
}

}  // namespace platform
