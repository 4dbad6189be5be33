#pragma once
// The thread component: holds one current thread object and replaces it by a
// fresh one for every run and after every kill, so that its work can start
// any number of times. Starts the work, optionally waits for it while the GUI
// stays alive, stops it politely or at once.
#include <cstdint>
#include <memory>

#include "platform/Component.h"
#include "winthread/EventWinThread.h"

namespace winthread {

// Raised when Execute's wait found the worker quiet for WaitTimeout ms.
// TerminateThread is true on entry; left true, the worker is killed.
using TWinThreadWaitTimeoutExpired = platform::Event<void(platform::TObject* Sender, bool& TerminateThread)>;

class TCustomWinThread : public platform::TComponent {
 public:
  // Main thread. Makes the first thread object, parked.
  explicit TCustomWinThread(platform::TComponent* AOwner);
  // Main thread. Kills a running worker and returns once its thread has ended;
  // frees the thread object.
  ~TCustomWinThread() override;

  // Main thread. Kills a worker that still runs (without its finish step),
  // starts the work on a fresh thread object and, with WaitThread, waits for
  // it while serving the GUI and the worker's calls. False only when the wait
  // timed out and the worker was killed.
  bool Execute();
  // Immediately: kill a running worker and replace the thread object (also
  // the worker on itself: its run ends on the spot). Otherwise only Terminate.
  void Stop(bool Immediately);
  // Main thread: suspends the current thread one level (see TEventWinThread::Suspend).
  void Suspend();
  // Worker: runs Method on the main thread unless this component (or its
  // owner) is being destroyed; then it returns at once.
  void Synchronize(const TThreadMethod& Method);

  // On the worker these three read its own thread object (the main thread
  // may be replacing the current one meanwhile).
  bool Running() const noexcept;
  bool Terminated() const noexcept;  // worker: whether it was told to stop
  bool Suspended() const noexcept;
  TThreadPriority Priority() const { return thread_->Priority(); }
  void SetPriority(TThreadPriority value) { thread_->SetPriority(value); }

  // Kept in the current thread object and carried into every replacement.
  void SetOnExecute(const platform::TNotifyEvent& e) { thread_->SetOnExecute(e); }
  void SetOnException(const platform::TNotifyEvent& e) { thread_->SetOnException(e); }
  void SetOnFinish(const platform::TNotifyEvent& e) { thread_->SetOnFinish(e); }

  bool WaitThread() const noexcept { return waitThread_; }
  void SetWaitThread(bool value) noexcept { waitThread_ = value; }
  // Milliseconds of quiet after which Execute's wait gives up; 0: no limit.
  int32_t WaitTimeout() const noexcept { return waitTimeout_; }
  void SetWaitTimeout(int32_t value) noexcept { waitTimeout_ = value; }
  const TWinThreadWaitTimeoutExpired& OnWaitTimeoutExpired() const noexcept { return onWaitTimeoutExpired_; }
  void SetOnWaitTimeoutExpired(const TWinThreadWaitTimeoutExpired& e) { onWaitTimeoutExpired_ = e; }

  // Main thread: the current thread object.
  TEventWinThread& Thread() const noexcept { return *thread_; }

 protected:
  void DoWaitTimeoutExpired(bool& TerminateThread);

 private:
  // The thread object whose worker is the calling thread, if it is one of ours.
  TEventWinThread* OwnWorker() const noexcept;
  bool WaitForWorker();

  std::unique_ptr<TEventWinThread> thread_;
  uint64_t generation_ = 0;  // counts replacements of thread_
  bool waitThread_ = false;
  int32_t waitTimeout_ = 0;
  TWinThreadWaitTimeoutExpired onWaitTimeoutExpired_;
};

}  // namespace winthread
