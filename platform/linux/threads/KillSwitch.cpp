/*
 * Turns Kill and Interrupt into two lasting signals, each an atomic flag plus an eventfd that a
 * poll can watch. The flag is set before the descriptor is raised, so a thread woken by it finds
 * the flag set.
 */
#include "platform/KillSwitch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

namespace {
thread_local KillSwitch* t_current = nullptr;
}

namespace {
void Raise(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  // Stays readable: nobody drains it.
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}
}  // namespace

KillSwitch::KillSwitch()
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), interruptFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void KillSwitch::Kill() noexcept {
  // The exchange lets only the first call write; repeats change nothing.
  if (!killed_.exchange(true, std::memory_order_acq_rel)) Raise(fd_.Get());
}

void KillSwitch::Interrupt() noexcept {
  if (!interrupted_.exchange(true, std::memory_order_acq_rel)) Raise(interruptFd_.Get());
}

KillSwitch::~KillSwitch() = default;

KillSwitch* CurrentKillSwitch() noexcept {
  return t_current;
}
void SetCurrentKillSwitch(KillSwitch* ks) noexcept {
  t_current = ks;
}

}  // namespace platform
