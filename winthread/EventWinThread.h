#pragma once
// The thread object: one system thread that runs one piece of work once. On
// the worker it calls OnExecute, then has OnFinish run on the main thread; in
// between the work can have methods run on the main thread (Synchronize).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Component.h"
#include "platform/Thread.h"
#include "winthread/ThreadPriority.h"

namespace winthread {

// A parameterless method run on the main thread by Synchronize.
using TThreadMethod = std::function<void()>;

class TEventWinThread : public platform::TObject {
 public:
  // Takes a user of the thread window and makes the thread, parked (Suspended).
  // Owner is the thread component; it is the Sender of every handler.
  explicit TEventWinThread(platform::TComponent* Owner);
  // Main thread. Sets Terminated; waits for a thread that was let run
  // (serving its calls meanwhile); lets a thread that never ran end without
  // running anything; then joins it and releases the thread window.
  ~TEventWinThread() override;
  TEventWinThread(const TEventWinThread&) = delete;
  TEventWinThread& operator=(const TEventWinThread&) = delete;

  // Worker: runs Method on the main thread and returns once it ran. Nothing
  // runs while Owner is being destroyed or when the thread window is gone; an
  // exception Method raises is dropped on the main thread. Throws
  // platform::ThreadKilled when this thread has been killed.
  void Synchronize(const TThreadMethod& Method);
  // Waits until the thread has ended; on the main thread it serves the calls
  // of workers meanwhile. Returns the exit code (always 0).
  int WaitFor();

  TThreadPriority Priority() const;
  void SetPriority(TThreadPriority value);
  // Raises the suspend count one level and sets Suspended. A thread that runs
  // parks at its next call into the main thread (or SuspendPoint).
  void Suspend();
  // Lowers the suspend count one level; clears Suspended when the thread goes on.
  void Resume();
  // Sets Terminated and cuts short a blocking wait of the thread (a stalled
  // peer), so that the work reaches its next check point at once.
  void Terminate() noexcept;

  // Main thread: a fresh, parked thread object for the same Owner with the same
  // handlers and priority.
  std::unique_ptr<TEventWinThread> Clone() const;
  // Kills the thread if it runs. Called by the worker on its own object, it
  // ends the run on the spot (throws platform::ThreadKilled).
  void Kill();
  // Main thread, or the worker on its own object: Kill, then a Clone takes
  // the place of `thread` and the old object is freed. The worker's call ends
  // in Kill; the object stays in place, Running, until its owner replaces it.
  static void KillAndReplace(std::unique_ptr<TEventWinThread>& thread);

  // The system thread; nullptr when it could not be made.
  platform::Thread* Handle() const noexcept { return handle_->Valid() ? handle_.get() : nullptr; }
  platform::ThreadId ThreadID() const noexcept { return handle_->Id(); }
  platform::TComponent* Owner() const noexcept { return owner_; }
  bool Terminated() const noexcept { return terminated_.load(); }
  bool Suspended() const noexcept { return suspended_.load(); }
  // Set from the Resume that lets the thread run until its run ends normally;
  // stays set after a kill.
  bool Running() const noexcept { return running_.load(); }

  void SetOnExecute(const platform::TNotifyEvent& e);
  void SetOnException(const platform::TNotifyEvent& e);
  void SetOnFinish(const platform::TNotifyEvent& e);
  platform::TNotifyEvent OnExecute() const;
  platform::TNotifyEvent OnException() const;
  platform::TNotifyEvent OnFinish() const;

  // The thread object whose run is on the calling thread; nullptr elsewhere.
  static TEventWinThread* Current() noexcept;

 private:
  int ThreadProc();
  void CallOnExecute();
  void SyncOnFinish();
  void CallOnFinish();
  void CallOnException();
  bool OwnerDestroying() const noexcept { return owner_->IsDestroying(); }

  platform::TComponent* const owner_;
  std::atomic<bool> terminated_{false};
  // Set by the destructor: a thread that first runs after it ends at once.
  // Terminated alone does not mean that: a stop asked before the thread
  // began is the work's to notice, so that it ends the way it ends a stop.
  std::atomic<bool> freed_{false};
  std::atomic<bool> suspended_{true};
  std::atomic<bool> running_{false};
  bool launched_ = false;  // a Resume has let the thread run; main thread only
  mutable std::mutex handlersLock_;
  platform::TNotifyEvent onExecute_, onException_, onFinish_;  // guarded by handlersLock_
  std::unique_ptr<platform::Thread> handle_;
};

}  // namespace winthread
