#pragma once
// What the layer keeps for each thread that waits in it: the sleep and
// wake-up of its waits, its kill switch, its suspend count and the slot of
// its one call into the main thread. Internal to the layer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Spinner.h"
#include "platform/KillSwitch.h"

namespace platform::detail {

class ThreadContext;

// A thread's call into the main thread. The links are guarded by the queue's lock.
struct CallSlot {
  enum State : int { Idle, Posted, Running, Done, Refused };
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;
  std::atomic<int> state{Idle};
  CallSlot* prev = nullptr;
  CallSlot* next = nullptr;
  ThreadContext* owner = nullptr;
  // When the call was queued (by its caller) and when it was done (by the
  // main thread, before the state says Done): how soon each side's awaited
  // event came, for the spins of the hand-off.
  std::chrono::steady_clock::time_point posted{};
  std::chrono::steady_clock::time_point answered{};
};

class ThreadContext : public std::enable_shared_from_this<ThreadContext> {
 public:
  explicit ThreadContext(int suspendCount = 0) : count_(suspendCount) { call_.owner = this; }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  // The calling thread's context; a thread the layer did not make gets a plain
  // one (never suspended, never killed) on first use.
  static ThreadContext& Current();
  // Makes `ctx` the calling thread's context (nullptr removes it).
  static void Install(std::shared_ptr<ThreadContext> ctx);

  // Sleeps until done() holds; done() is evaluated under the lock after each wake.
  template <class Pred>
  void SleepUntil(Pred done) {
    std::unique_lock lock(mutex_);
    sleeping_.store(true, std::memory_order_seq_cst);
    while (!done()) cv_.wait(lock);
    sleeping_.store(false, std::memory_order_relaxed);
  }
  // The same with a deadline; returns done().
  template <class Pred>
  bool SleepUntil(Pred done, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    sleeping_.store(true, std::memory_order_seq_cst);
    bool ok = cv_.wait_until(lock, deadline, done);
    sleeping_.store(false, std::memory_order_relaxed);
    return ok;
  }
  // Wakes a sleep whose condition the caller has just changed with a seq_cst
  // store; costs nothing when the thread does not sleep.
  void Wake() noexcept {
    if (sleeping_.load(std::memory_order_seq_cst)) WakeAlways();
  }
  // Wakes a sleep whatever ordering the changed condition was published with.
  void WakeAlways() noexcept {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  }

  KillSwitch& Switch() noexcept { return kill_; }
  bool Killed() const noexcept { return kill_.Killed(); }
  void Kill() noexcept {
    kill_.Kill();
    WakeAlways();
  }

  // Counted suspension; each returns the count before the call.
  int Suspend() noexcept { return count_.fetch_add(1, std::memory_order_acq_rel); }
  int Resume() noexcept;
  int SuspendCount() const noexcept { return count_.load(std::memory_order_acquire); }
  // Parks the calling thread (the owner of this context) while its count is
  // above 0. Throws ThreadKilled once it is killed.
  void ParkWhileSuspended();
  // Sleeps until done() holds, counting as parked meanwhile.
  template <class Pred>
  void Park(Pred done) {
    parked_.store(true, std::memory_order_release);
    SleepUntil(done);
    parked_.store(false, std::memory_order_release);
  }
  bool Parked() const noexcept { return parked_.load(std::memory_order_acquire); }

  CallSlot& Call() noexcept { return call_; }
  // The spin of this context's thread while it waits for its call.
  Spinner& CallSpinner() noexcept { return spinner_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> sleeping_{false};
  std::atomic<int> count_;
  std::atomic<bool> parked_{false};
  KillSwitch kill_;
  CallSlot call_;
  Spinner spinner_;  // used by the owning thread only
};

}  // namespace platform::detail
