/*
 * Makes a one-way killed flag visible to poll through an eventfd, and keeps one current switch per
 * thread.
 */
#include "platform/KillSwitch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

namespace {
thread_local KillSwitch* t_current = nullptr;
}

KillSwitch::KillSwitch() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

KillSwitch::~KillSwitch() {
  if (fd_ >= 0) ::close(fd_);
}

void KillSwitch::Kill() noexcept {
  // The flag goes up before the write, so a waiter woken by the descriptor finds it set.
  if (killed_.exchange(true, std::memory_order_acq_rel)) return;
  if (fd_ >= 0) {
    uint64_t one = 1;
    // Stays readable: nobody drains it.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

KillSwitch* CurrentKillSwitch() noexcept {
  return t_current;
}
void SetCurrentKillSwitch(KillSwitch* ks) noexcept {
  t_current = ks;
}

}  // namespace platform
