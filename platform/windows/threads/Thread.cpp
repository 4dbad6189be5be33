/*
 * Makes a system thread that starts suspended and steers it through the context that its Impl
 * shares with it. The constructor leaves impl_ empty when a wait handle or the system thread
 * cannot be had, and the other members answer for that empty state themselves. Resume lets the
 * system thread go once; Wait blocks on its handle and then reads the exit code.
 */
#include "platform/Thread.h"

#include <mutex>

#include "SystemHeaders.h"
#include "threads/SystemThread.h"

namespace platform {

ThreadId CurrentThreadId() noexcept {
  return ::GetCurrentThreadId();
}

Thread::Thread(std::function<int()> entry) {
  auto impl = std::make_unique<SystemThread>();
  impl->entry = std::move(entry);
  if (impl->ctx->Switch().Fd() == kNoWaitHandle || impl->ctx->Switch().InterruptFd() == kNoWaitHandle) return;
  impl->handle = ::CreateThread(nullptr, 0, &SystemThread::Main, impl.get(), CREATE_SUSPENDED, &impl->tid);
  if (impl->handle == nullptr) return;
  // The running thread holds the plain pointer given to CreateThread; moving the unique_ptr leaves
  // the object where it is.
  impl_ = std::move(impl);
}

int Thread::Resume() noexcept {
  if (!impl_) return -1;
  const int before = impl_->ctx->Resume();
  // A count of 1 before the call has now reached 0; `started` keeps later rounds from releasing
  // again.
  if (before == 1 && !impl_->started.exchange(true)) Sys(*impl_).LetGo();
  return before;
}

bool Thread::Parked() const noexcept {
  // A system thread not yet resumed is held by the system: parked as well.
  return impl_ && (!Sys(*impl_).released.load() || impl_->ctx->Parked());
}

void Thread::SetPriority(int priority) noexcept {
  if (!impl_) return;
  std::lock_guard lock(impl_->priorityLock);
  impl_->priority = priority;
  SystemThread& sys = Sys(*impl_);
  sys.applied = ::SetThreadPriority(sys.handle, priority) != 0;
}

std::optional<int> Thread::Priority() const noexcept {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->priorityLock);
  SystemThread& sys = Sys(*impl_);
  if (sys.applied) {
    const int p = ::GetThreadPriority(sys.handle);
    if (p != THREAD_PRIORITY_ERROR_RETURN) return p;
  }
  return impl_->priority;
}

WaitHandle Thread::EndFd() const noexcept {
  return impl_ ? Sys(*impl_).handle : kNoWaitHandle;
}

int Thread::Wait() {
  if (!impl_) return 0;
  // The handle is signalled once the system thread has ended, after `ended`.
  if (!Ended()) ::WaitForSingleObject(Sys(*impl_).handle, INFINITE);
  return ExitCode();
}

}  // namespace platform
