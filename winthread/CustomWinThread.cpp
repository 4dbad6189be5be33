/*
 * Runs a component's work on a replaceable worker thread and can wait for it while still handling
 * messages. Execute kills the old worker, resumes the new one and, if waitThread_ is set, enters
 * WaitForWorker. Calls made on the worker itself go to its own thread object through OwnWorker;
 * others go to thread_.
 */
#include "winthread/CustomWinThread.h"

#include <chrono>
#include <optional>

#include "platform/Application.h"

namespace winthread {

using platform::Application;

TCustomWinThread::TCustomWinThread(platform::TComponent* AOwner)
    : platform::TComponent(AOwner), thread_(std::make_unique<TEventWinThread>(this)) {}

TCustomWinThread::~TCustomWinThread() {
  Destroying();  // from here on no handler and no synchronised method runs
  if (thread_->Running()) Stop(true);
  thread_.reset();
}

// Null also for a worker that belongs to another component, which is then treated like any outside
// caller.
TEventWinThread* TCustomWinThread::OwnWorker() const noexcept {
  TEventWinThread* current = TEventWinThread::Current();
  return current != nullptr && current->Owner() == this ? current : nullptr;
}

void TCustomWinThread::Stop(bool Immediately) {
  // The worker acts on its own thread object: the main thread may be replacing thread_.
  if (TEventWinThread* own = OwnWorker()) {
    if (Immediately)
      own->Kill();  // does not return
    else
      own->Terminate();
    return;
  }
  if (Immediately) {
    TEventWinThread::KillAndReplace(thread_);
    // Tells a WaitForWorker loop further up the stack that its worker is gone.
    ++generation_;
  } else {
    thread_->Terminate();
  }
}

bool TCustomWinThread::Running() const noexcept {
  const TEventWinThread* own = OwnWorker();
  return own != nullptr ? own->Running() : thread_->Running();
}

bool TCustomWinThread::Terminated() const noexcept {
  const TEventWinThread* own = OwnWorker();
  return own != nullptr ? own->Terminated() : thread_->Terminated();
}

bool TCustomWinThread::Suspended() const noexcept {
  const TEventWinThread* own = OwnWorker();
  return own != nullptr ? own->Suspended() : thread_->Suspended();
}

void TCustomWinThread::Suspend() {
  thread_->Suspend();
}

void TCustomWinThread::Synchronize(const TThreadMethod& Method) {
  // Returns without running Method, so a caller cannot assume that it ran.
  if (IsDestroying()) return;
  if (TEventWinThread* own = OwnWorker())
    own->Synchronize(Method);
  else
    thread_->Synchronize(Method);
}

bool TCustomWinThread::Execute() {
  // Raises generation_ before WaitForWorker reads it, so this call does not end its own wait, but
  // a nested Execute from a message handler ends the outer one.
  Stop(true);
  thread_->Resume();
  if (!waitThread_) return true;
  return WaitForWorker();
}

bool TCustomWinThread::WaitForWorker() {
  const std::weak_ptr<const void> alive = LifeToken();
  const uint64_t generation = generation_;
  std::optional<std::chrono::milliseconds> limit;
  // A waitTimeout_ of 0 leaves limit empty, meaning no limit. With 5000, a message after 4 seconds
  // allows another full 5 seconds.
  if (waitTimeout_ != 0) limit = std::chrono::milliseconds(waitTimeout_);
  for (;;) {
    // The limit bounds a quiet stretch: every message starts it again.
    const platform::Thread* handle = thread_->Handle();
    const Application::WaitResult r =
        handle != nullptr ? platform::App().WaitForThread(*handle, limit, Application::WakeOn::AllInput)
                          : Application::WaitResult::Ended;
    if (r == Application::WaitResult::TimedOut) {
      // Without a handler this stays true, so a timeout kills the worker and the wait returns
      // false. A handler that clears it leaves the worker running and the result is true.
      bool terminateThread = true;
      DoWaitTimeoutExpired(terminateThread);
      return !terminateThread;
    }
    platform::App().ProcessMessages();
    // Must come before the checks below, which read members of this object.
    if (alive.expired()) return true;  // a handler freed this component
    if (r != Application::WaitResult::Message) return true;
    if (IsDestroying()) return true;
    if (platform::App().Terminated()) return true;
    if (generation_ != generation) return true;  // a handler replaced the worker we waited for
  }
}

void TCustomWinThread::DoWaitTimeoutExpired(bool& TerminateThread) {
  if (onWaitTimeoutExpired_) onWaitTimeoutExpired_(this, TerminateThread);
  if (TerminateThread) Stop(true);
}

}  // namespace winthread
