#include "winthread/EventWinThread.h"

#include "platform/Application.h"
#include "platform/KillSwitch.h"
#include "platform/MainThreadQueue.h"
#include "winthread/ThreadWindow.h"

namespace winthread {

namespace {
thread_local TEventWinThread* t_current = nullptr;

// Marks the calling thread as the worker of a thread object for the run's length.
class CurrentScope {
 public:
  explicit CurrentScope(TEventWinThread* thread) { t_current = thread; }
  ~CurrentScope() { t_current = nullptr; }  // touches nothing else: may run while a kill unwinds
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;
};
}  // namespace

TEventWinThread::TEventWinThread(platform::TComponent* Owner) : owner_(Owner) {
  AcquireThreadWindow();
  try {
    handle_ = std::make_unique<platform::Thread>([this] { return ThreadProc(); });
  } catch (...) {
    ReleaseThreadWindow();
    throw;
  }
}

TEventWinThread::~TEventWinThread() {
  freed_.store(true);
  Terminate();
  if (running_.load()) {
    // A thread frozen by Suspend cannot finish: releasing the handle kills and joins it.
    if (!suspended_.load()) WaitFor();
  } else if (suspended_.load() && handle_->Valid()) {
    // Never let run: one resume lets it see Terminated and end at once; a
    // thread suspended once more stays parked and never runs its work.
    if (handle_->Resume() == 1) WaitFor();
  }
  handle_.reset();
  ReleaseThreadWindow();
}

int TEventWinThread::ThreadProc() {
  CurrentScope scope(this);
  if (freed_.load()) {  // freed before it ever ran: no handler
    running_.store(false);
    return 0;
  }
  platform::UnwindIfKilled();
  running_.store(true);
  CallOnExecute();
  SyncOnFinish();
  running_.store(false);
  return 0;
}

void TEventWinThread::CallOnExecute() {
  const platform::TNotifyEvent handler = OnExecute();
  if (!handler || OwnerDestroying()) return;
  try {
    handler(owner_);
  } catch (const platform::ThreadKilled&) {
    throw;
  } catch (...) {
    // The exception itself goes no further; OnException only learns that one happened.
    if (OnException() && !OwnerDestroying()) Synchronize([this] { CallOnException(); });
  }
}

void TEventWinThread::SyncOnFinish() {
  if (OnFinish()) Synchronize([this] { CallOnFinish(); });
}

void TEventWinThread::CallOnFinish() {
  const platform::TNotifyEvent handler = OnFinish();
  if (!handler || OwnerDestroying()) return;
  try {
    handler(owner_);
  } catch (...) {
    if (OnException() && !OwnerDestroying()) CallOnException();
  }
}

void TEventWinThread::CallOnException() {
  const platform::TNotifyEvent handler = OnException();
  if (handler && !OwnerDestroying()) handler(owner_);
}

void TEventWinThread::Terminate() noexcept {
  terminated_.store(true);
  handle_->Interrupt();
}

void TEventWinThread::Synchronize(const TThreadMethod& Method) {
  auto run = [&] {  // on the main thread
    if (!OwnerDestroying()) Method();
  };
  platform::MainThreadQueue::Call(run);
}

int TEventWinThread::WaitFor() {
  platform::Thread* thread = Handle();
  if (thread == nullptr) return 0;
  if (platform::IsMainThread()) {
    using platform::Application;
    while (platform::App().WaitForThread(*thread, std::nullopt, Application::WakeOn::Calls) ==
           Application::WaitResult::Message) {
      platform::MainThreadQueue::Serve();
    }
  } else {
    thread->Wait();
  }
  return thread->ExitCode();
}

TThreadPriority TEventWinThread::Priority() const {
  const std::optional<int> p = handle_->Priority();
  return p ? ThreadPriorityOf(*p) : tpNormal;
}

void TEventWinThread::SetPriority(TThreadPriority value) {
  handle_->SetPriority(ThreadPriorities.at(static_cast<size_t>(value)));
}

void TEventWinThread::Suspend() {
  suspended_.store(true);
  handle_->Suspend();
}

void TEventWinThread::Resume() {
  // Running is set before the thread can start, so that no one sees a thread
  // that was let run as idle and frees its object under it.
  if (!launched_ && handle_->SuspendCount() == 1) {
    launched_ = true;
    running_.store(true);
  }
  // Likewise Suspended is cleared before the thread can run: a worker never
  // sees itself suspended.
  if (handle_->SuspendCount() == 1) suspended_.store(false);
  handle_->Resume();
}

std::unique_ptr<TEventWinThread> TEventWinThread::Clone() const {
  auto clone = std::make_unique<TEventWinThread>(owner_);
  clone->SetPriority(Priority());
  clone->SetOnFinish(OnFinish());
  clone->SetOnExecute(OnExecute());
  clone->SetOnException(OnException());
  return clone;
}

void TEventWinThread::Kill() {
  if (running_.load()) handle_->Kill();
}

void TEventWinThread::KillAndReplace(std::unique_ptr<TEventWinThread>& thread) {
  thread->Kill();
  std::unique_ptr<TEventWinThread> old = thread->Clone();
  thread.swap(old);
  old.reset();  // waits until the killed thread has ended
}

void TEventWinThread::SetOnExecute(const platform::TNotifyEvent& e) {
  std::lock_guard lock(handlersLock_);
  onExecute_ = e;
}
void TEventWinThread::SetOnException(const platform::TNotifyEvent& e) {
  std::lock_guard lock(handlersLock_);
  onException_ = e;
}
void TEventWinThread::SetOnFinish(const platform::TNotifyEvent& e) {
  std::lock_guard lock(handlersLock_);
  onFinish_ = e;
}
platform::TNotifyEvent TEventWinThread::OnExecute() const {
  std::lock_guard lock(handlersLock_);
  return onExecute_;
}
platform::TNotifyEvent TEventWinThread::OnException() const {
  std::lock_guard lock(handlersLock_);
  return onException_;
}
platform::TNotifyEvent TEventWinThread::OnFinish() const {
  std::lock_guard lock(handlersLock_);
  return onFinish_;
}

TEventWinThread* TEventWinThread::Current() noexcept {
  return t_current;
}

}  // namespace winthread
