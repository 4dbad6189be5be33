#pragma once
// Cooperative, prompt kill of a worker thread (TerminateThread's place).
//
// Each worker thread made by the platform layer carries a KillSwitch. Once it
// is thrown, the thread's blocking platform calls stop waiting at once (they
// poll Fd() beside what they wait for) and throw ThreadKilled instead of
// returning, calls into the main thread run nothing and throw it too, so the
// thread unwinds at its next return into our code without running any further
// handler. Catch-all handlers in our code must let ThreadKilled pass:
//   catch (const platform::ThreadKilled&) { throw; } catch (...) { ... }
//
// A polite stop is gentler: once the switch is interrupted, the thread's
// blocking platform calls stop waiting and fail (kErrorCancelled) instead of
// throwing, so that the thread notices the stop at its next check point
// rather than after a stalled peer's time-out.
#include <atomic>

#include "platform/UniqueFd.h"
#include "platform/WaitHandle.h"

namespace platform {

// Thrown to unwind a killed thread. Deliberately not a std::exception.
struct ThreadKilled {};

class KillSwitch {
 public:
  KillSwitch();
  ~KillSwitch();
  KillSwitch(const KillSwitch&) = delete;
  KillSwitch& operator=(const KillSwitch&) = delete;

  // Any thread; idempotent. Wakes every call of the owning thread that polls Fd().
  void Kill() noexcept;
  bool Killed() const noexcept { return killed_.load(std::memory_order_acquire); }
  // Becomes readable (signalled) once Kill() has been called.
  WaitHandle Fd() const noexcept { return Handle(fd_); }

  // Any thread; idempotent. Wakes every call of the owning thread that polls
  // InterruptFd(); those calls fail from now on, the thread goes on.
  void Interrupt() noexcept;
  bool Interrupted() const noexcept { return interrupted_.load(std::memory_order_acquire); }
  // Becomes readable (signalled) once Interrupt() has been called.
  WaitHandle InterruptFd() const noexcept { return Handle(interruptFd_); }

 private:
  std::atomic<bool> killed_{false};
  std::atomic<bool> interrupted_{false};
#if defined(_WIN32)
  static WaitHandle Handle(WaitHandle h) noexcept {
    return h;
  }
  WaitHandle fd_ = kNoWaitHandle;  // events, closed by the destructor
  WaitHandle interruptFd_ = kNoWaitHandle;
#else
  static WaitHandle Handle(const UniqueFd& fd) noexcept {
    return fd.Get();
  }
  UniqueFd fd_;
  UniqueFd interruptFd_;
#endif
};

// The calling thread's switch; nullptr on threads the layer did not make
// (the main thread among them), which are never killed.
KillSwitch* CurrentKillSwitch() noexcept;
// Installs `ks` as the calling thread's switch (nullptr removes it).
void SetCurrentKillSwitch(KillSwitch* ks) noexcept;

// True when the calling thread has been killed.
inline bool CurrentThreadKilled() noexcept {
  KillSwitch* ks = CurrentKillSwitch();
  return ks != nullptr && ks->Killed();
}
// Throws ThreadKilled when the calling thread has been killed.
inline void UnwindIfKilled() {
  if (CurrentThreadKilled()) throw ThreadKilled{};
}

}  // namespace platform
