#pragma once
// The main thread's call queue, in the place of the hidden window that
// worker threads send their calls to. One per process, open while its owner,
// a MainThreadQueue object, lives; whoever shares it counts its users (the
// worker-thread module does, as it counts the users of its window). A
// worker's call is queued and wakes the main thread through
// a descriptor that the GUI loop watches, so the main thread runs it whenever
// it runs the GUI loop (modal boxes included), processes waiting messages or
// waits for a worker (Application.h).
//
// Windows: SendMessage to a hidden window and its window procedure. The
// Windows backend has that window (class "TWinThreadWindow", message
// WM_THREADSYNC), which every message loop of the main thread serves, modal
// ones included; the Linux one has none. On both, refused calls return at
// once (Call gives false) and a killed caller is released (ThreadKilled).
#include <type_traits>

#include "platform/WaitHandle.h"

namespace platform {

class MainThreadQueue {
 public:
  // Main thread. Opens the queue and registers its descriptor with the GUI
  // loop. On failure (no descriptor, or the queue has an owner already)
  // IsOpen() is false; the object then owns nothing and closes nothing.
  MainThreadQueue();
  // Main thread. The owner closes the queue: calls still waiting are refused
  // (their callers return false), later ones are refused at once.
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  bool IsOpen() const noexcept { return opened_; }

  // Any thread: runs fn(arg) on the main thread and blocks until it has run.
  // On success returns true; an exception fn raised was caught on the main
  // thread and dropped. On failure (the queue is not open, or closed before
  // the call ran) returns false at once and nothing ran. A thread of the
  // layer that is suspended parks here first; once killed (before or while
  // it waits) it throws ThreadKilled, and nothing runs unless the main thread
  // had already begun the call, which is then let finish first. On the main
  // thread itself fn runs at once.
  static bool Call(void (*fn)(void*), void* arg);
  template <class F>
  static bool Call(F& f) {
    static_assert(std::is_invocable_v<F&>);
    return Call([](void* p) { (*static_cast<F*>(p))(); }, &f);
  }

  // Main thread: runs the waiting calls in order and, while calls keep coming,
  // lingers a few microseconds for the next one before it returns, within a
  // budget of a few milliseconds so that the GUI loop always gets its turn.
  // Safe to re-enter from a call it runs. Does nothing on other threads.
  static void Serve();
  // True while calls wait to be served.
  static bool Pending() noexcept;
  // Readable (signalled) while calls wait (it may also be so with none
  // waiting); kNoWaitHandle while the queue is closed.
  static WaitHandle Fd() noexcept;

 private:
  bool opened_ = false;
};

}  // namespace platform
