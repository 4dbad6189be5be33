#pragma once
// A count-down latch on a mutex and a condition variable, for the tests that
// also run on Windows: GCC 12's std::latch there (a wait without a futex)
// lost a wake-up under Wine and left its waiter asleep.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testsupport {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard lock(mutex_);
    count_ -= n;
    if (count_ <= 0) done_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return count_ <= 0; });
  }
  bool try_wait() {
    std::lock_guard lock(mutex_);
    return count_ <= 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::ptrdiff_t count_;  // guarded by mutex_
};

}  // namespace testsupport
