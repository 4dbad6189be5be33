#pragma once
// The short spin of a hand-off between two threads. Internal to the layer.
#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::detail {

// Spins until a condition that another thread sets holds, for short
// hand-offs where a sleep and wake-up would cost more. It learns where the
// other thread runs: beside us on another CPU, it answers within a short pure
// spin; queued on this very CPU (a busy machine), it only answers once we
// yield, so then we yield at once. A pure spin is tried again now and then.
// Whether to spin at all it learns from how the awaited events come: only
// while spinning has been paying, that is while recent events came within
// kPays, sooner than a sleep and a wake-up would have cost. Calls back to
// back keep it spinning; calls at a link's pace, each long after that, make
// it sleep at once, which costs the processor nothing while the user waits.
// The waiting side reports every event's delay, spun for or slept through,
// so one quick event turns the spin back on.
// One per spinning thread; not shared.
class Spinner {
 public:
  using Clock = std::chrono::steady_clock;

  // A spin that waits longer than this costs more than a sleep and a wake-up.
  static constexpr auto kPays = std::chrono::microseconds(10);

  // Spinning has been paying lately: worth trying for the next event.
  bool Paying() const { return misses_ < kMisses; }
  // The awaited event came `after` its wait began, spun for or slept through
  // (the event's own time, not when a sleeper woke to it).
  void Came(Clock::duration after) { misses_ = after <= kPays ? 0 : std::min(misses_ + 1, kMisses); }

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
  // Events in a row that came after the window before spinning stops.
  static constexpr unsigned kMisses = 4;
  unsigned pure_ = kPureSteps;
  unsigned rounds_ = 0;
  unsigned misses_ = 0;
};

}  // namespace platform::detail
