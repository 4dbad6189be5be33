#pragma once
// The application object: the program's main thread, its GUI loop and its
// waits for worker threads.
//
// Windows: the class library's Application object (Initialize,
// ProcessMessages, HandleMessage, Terminate, Terminated) and
// MsgWaitForMultipleObjects on a thread handle. Difference: FLTK timers do
// not end a wait (Windows counts WM_TIMER as input); they run at the next
// ProcessMessages.
#include <atomic>
#include <chrono>
#include <optional>

namespace platform {

class Thread;

// True on the thread that started the program (recorded at start-up).
bool IsMainThread() noexcept;

class Application {
 public:
  enum class WakeOn {
    Calls,     // only calls of workers into the main thread (QS_SENDMESSAGE)
    AllInput,  // calls and GUI events (QS_ALLINPUT)
  };
  enum class WaitResult {
    Ended,     // the thread's run is over (Thread::Ended)
    Message,   // something to process arrived; nothing was processed
    TimedOut,  // the time-out passed with neither
  };

  // Prepares the application object for a run of the program: clears Terminated.
  void Initialize() noexcept;
  // Main thread: serves the waiting calls of workers and, when the GUI is up,
  // handles the GUI library's pending events; returns without waiting.
  void ProcessMessages();
  // Main thread: one turn of the GUI loop: waits until a GUI event, a worker's
  // call or a GUI timer comes, and handles it.
  void HandleMessage();
  // Main thread: waits until `thread` has ended, something of `wake` arrives,
  // or `timeout` passes (none: no limit). Processes nothing. A wait the
  // system refuses reads as Ended: there is nothing more to wait for.
  WaitResult WaitForThread(const Thread& thread, std::optional<std::chrono::milliseconds> timeout,
                           WakeOn wake);

  void Terminate() noexcept { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> terminated_{false};
};

// The program's one application object.
Application& App() noexcept;

}  // namespace platform
