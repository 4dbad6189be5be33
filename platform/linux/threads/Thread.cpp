/*
 * Starts a SystemThread and steers it through impl_, which stays null when set-up fails; the other
 * methods test for that first.
 */
#include "platform/Thread.h"

#include <sys/eventfd.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "threads/SystemThread.h"

namespace platform {

Thread::Thread(std::function<int()> entry) {
  auto impl = std::make_unique<SystemThread>();
  impl->entry = std::move(entry);
  impl->endFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->endFd || impl->ctx->Switch().Fd() < 0 || impl->ctx->Switch().InterruptFd() < 0) return;
  try {
    // The raw pointer outlives the move below: only the unique_ptr moves, not the SystemThread.
    impl->thread = std::thread([p = impl.get()] { p->Run(); });
  } catch (const std::system_error&) {
    return;
  }
  impl_ = std::move(impl);
}

int Thread::Resume() noexcept {
  if (!impl_) return -1;
  const int before = impl_->ctx->Resume();
  if (before == 1) impl_->started.store(true);
  return before;
}

bool Thread::Parked() const noexcept {
  return impl_ && impl_->ctx->Parked();
}

void Thread::SetPriority(int priority) noexcept {
  if (!impl_) return;
  std::lock_guard lock(impl_->priorityLock);
  impl_->priority = priority;
  // Does nothing until Run() has set tid; Run() then applies the stored value itself.
  Sys(*impl_).ApplyPriority();
}

std::optional<int> Thread::Priority() const noexcept {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->priorityLock);
  return impl_->priority;
}

int Thread::EndFd() const noexcept {
  return impl_ ? Sys(*impl_).endFd.Get() : -1;
}

int Thread::Wait() {
  if (!impl_) return 0;
  if (!Ended()) {
    SystemThread& sys = Sys(*impl_);
    std::unique_lock lock(sys.endLock);
    // Run() notifies with endLock held, so its wake-up cannot fall between this test and the
    // sleep.
    sys.endCv.wait(lock, [&] { return Ended(); });
  }
  return ExitCode();
}

}  // namespace platform
