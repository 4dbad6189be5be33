#pragma once
// Threads of the layer, in the place of Win32 threads: made parked, a counted
// suspend and resume, a priority that reads back, waits with an exit code,
// and a cooperative, prompt kill (KillSwitch.h). std::thread underneath on
// Linux, CreateThread on Windows; no thread is ever cancelled, signalled or
// terminated.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/WaitHandle.h"

namespace platform {

// A thread's identity; ThreadId() names no thread.
#if defined(_WIN32)
using ThreadId = uint32_t;  // the system's thread identifier
// The calling thread's identity (GetCurrentThreadId).
ThreadId CurrentThreadId() noexcept;
#else
using ThreadId = std::thread::id;
inline ThreadId CurrentThreadId() noexcept {
  return std::this_thread::get_id();
}
#endif

namespace detail {
class ThreadContext;
}

class Thread {
 public:
  // Makes a thread parked with a suspend count of 1 (CreateThread with
  // CREATE_SUSPENDED). `entry` runs on it once Resume brings the count to 0;
  // its result is the exit code. The thread carries its own KillSwitch as the
  // current one. On failure (no thread could be made) Valid() is false:
  // nothing ever runs, Ended() is true and every wait returns at once.
  explicit Thread(std::function<int()> entry);
  // Joins the thread before anything it can reach is freed (CloseHandle, but
  // Windows lets the thread run on). A thread that never got going ends
  // without running its entry. One still running is killed and joined; the
  // owner normally has waited for it. When the thread is blocked in a call
  // that the main thread is running right now (this destructor runs inside
  // that call), the join is left to the main thread once that call returns
  // (JoinAbandoned).
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Valid() const noexcept { return impl_ != nullptr; }
  // The thread's identity (ThreadID), known from the start; ThreadId() when not Valid().
  ThreadId Id() const noexcept;

  // SuspendThread: raises the count one level and returns the count before.
  // A thread that runs cannot be frozen from outside: it parks at its next
  // suspension point (SuspendPoint, a call into the main thread). On failure
  // (not Valid, already ended) returns -1 and changes nothing.
  int Suspend() noexcept;
  // ResumeThread: lowers the count one level (not below 0) and returns the
  // count before; the thread goes on when the count reaches 0. -1 when not Valid.
  int Resume() noexcept;
  int SuspendCount() const noexcept;
  // True once a Resume has let the thread go (it may still be parked again).
  bool HasStarted() const noexcept;
  // True while the thread sleeps parked: before its run, or at a suspension point.
  bool Parked() const noexcept;

  // SetThreadPriority with a Windows thread priority (-15 idle .. 15 time
  // critical). The value is kept and reads back as set. Linux gives the OS
  // thread a matching nice value where it allows it (raising it needs
  // privileges); Windows sets the thread's priority. A refusal is not an error.
  void SetPriority(int priority) noexcept;
  // GetThreadPriority: the value last set (0 at first); on Windows the
  // thread's own priority while the system took the value last set. Empty
  // when not Valid.
  std::optional<int> Priority() const noexcept;

  // TerminateThread, cooperatively (see KillSwitch.h): the thread's blocking
  // calls fail at once and it unwinds (ThreadKilled) at its next return into
  // the layer; its exit code is 0. Called by the thread on itself, it throws
  // ThreadKilled at once. Idempotent.
  void Kill();
  bool Killed() const noexcept;
  // A polite stop (see KillSwitch.h): the thread's blocking calls fail at once
  // and from now on, and it goes on to notice the stop itself. Idempotent.
  void Interrupt() noexcept;

  // True once the thread's run is over, or when it is killed and only waits
  // for the main thread to finish a call of it that runs now (it will run
  // nothing more but its unwinding). True when not Valid.
  bool Ended() const noexcept;
  // Readable (signalled) once the run is over; kNoWaitHandle when not
  // Valid. For waits that also watch other things.
  WaitHandle EndFd() const noexcept;
  // WaitForSingleObject(INFINITE) then GetExitCodeThread. Serves nothing: the
  // main thread waits through Application::WaitForThread instead. Returns the
  // exit code (0 when not Valid).
  int Wait();
  // The exit code once Ended(): the entry's result, 0 after a kill, -1 when an
  // exception other than ThreadKilled left the entry.
  int ExitCode() const noexcept;

  // Main thread: joins the threads whose join a destructor had to leave for later.
  static void JoinAbandoned();
  // Threads of the layer that were let run and whose run is not over yet
  // (those a kill left to unwind included); for tests and diagnostics.
  static int RunningCount() noexcept;

  struct Impl;  // the layer's own; each backend derives its system thread from it

 private:
  static void Release(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Cooperative points of the calling thread (no effect on threads the layer did
// not make, which are never suspended or killed):
// Parks while the thread's suspend count is above 0; throws ThreadKilled once killed.
void SuspendPoint();
// Sleep that a kill cuts short: throws ThreadKilled when killed before or during it.
void SleepFor(std::chrono::milliseconds duration);

}  // namespace platform
