#include "platform/KillSwitch.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "SystemHeaders.h"
#include "threads/WakeHooks.h"

namespace platform {

namespace {
thread_local KillSwitch* t_current = nullptr;

// Manual-reset events: once set they stay signalled for every later wait.
WaitHandle NewEvent() {
  return ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}
void Raise(WaitHandle event) {
  if (event != kNoWaitHandle) ::SetEvent(event);
}
}  // namespace

KillSwitch::KillSwitch() : fd_(NewEvent()), interruptFd_(NewEvent()) {}

KillSwitch::~KillSwitch() {
  if (fd_ != kNoWaitHandle) ::CloseHandle(fd_);
  if (interruptFd_ != kNoWaitHandle) ::CloseHandle(interruptFd_);
}

void KillSwitch::Kill() noexcept {
  if (killed_.exchange(true, std::memory_order_acq_rel)) return;
  Raise(fd_);
  detail::RunWakeHooks(this);
}

void KillSwitch::Interrupt() noexcept {
  if (interrupted_.exchange(true, std::memory_order_acq_rel)) return;
  Raise(interruptFd_);
  detail::RunWakeHooks(this);
}

KillSwitch* CurrentKillSwitch() noexcept {
  return t_current;
}
void SetCurrentKillSwitch(KillSwitch* ks) noexcept {
  t_current = ks;
}

namespace detail {

namespace {
struct Hook {
  const KillSwitch* owner;
  const std::function<void()>* wake;
};
// Held while hooks run, so that a hook's owner cannot uninstall it meanwhile.
std::mutex g_hooksLock;
// Never freed: a worker may uninstall its hook while the process ends.
auto* g_hooks = new std::vector<Hook>;  // guarded by g_hooksLock
}  // namespace

ScopedWakeHook::ScopedWakeHook(std::function<void()> wake)
    : switch_(CurrentKillSwitch()), wake_(std::move(wake)) {
  if (switch_ == nullptr) return;
  {
    std::lock_guard lock(g_hooksLock);
    g_hooks->push_back({switch_, &wake_});
  }
  // A switch thrown before the hook was in place has no one else to run it.
  if (switch_->Killed() || switch_->Interrupted()) wake_();
}

ScopedWakeHook::~ScopedWakeHook() {
  if (switch_ == nullptr) return;
  std::lock_guard lock(g_hooksLock);
  std::erase_if(*g_hooks, [&](const Hook& h) { return h.wake == &wake_; });
}

void RunWakeHooks(const KillSwitch* ks) noexcept {
  std::lock_guard lock(g_hooksLock);
  for (const Hook& h : *g_hooks) {
    if (h.owner != ks) continue;
    try {
      (*h.wake)();
    } catch (...) {  // a wake-up that failed leaves the call to its own time-out
    }
  }
}

}  // namespace detail

}  // namespace platform
