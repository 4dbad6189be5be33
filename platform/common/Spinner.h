#pragma once
// The short spin of a hand-off between two threads. Internal to the layer.
#include <chrono>
#include <thread>

namespace platform::detail {

// Spins until a condition that another thread sets holds, for short
// hand-offs where a sleep and wake-up would cost more. It learns where the
// other thread runs: beside us on another CPU, it answers within a short pure
// spin; queued on this very CPU (a busy machine), it only answers once we
// yield, so then we yield at once. A pure spin is tried again now and then.
// One per spinning thread; not shared.
class Spinner {
 public:
  // Returns pred(), checked until it holds or `until` has passed.
  template <class Pred>
  bool Until(Pred pred, std::chrono::steady_clock::time_point until) {
    const unsigned pure = ++rounds_ % kProbeEvery == 0 ? kPureSteps : pure_;
    bool yielded = false;
    for (unsigned i = 1;; ++i) {
      if (pred()) {
        pure_ = yielded ? 0 : kPureSteps;
        return true;
      }
      if (i > pure) {
        if (std::chrono::steady_clock::now() >= until) return pred();
        std::this_thread::yield();
        yielded = true;
        continue;
      }
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return pred();
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
  }

 private:
  static constexpr unsigned kPureSteps = 128;  // a few microseconds
  static constexpr unsigned kProbeEvery = 32;
  unsigned pure_ = kPureSteps;
  unsigned rounds_ = 0;
};

}  // namespace platform::detail
