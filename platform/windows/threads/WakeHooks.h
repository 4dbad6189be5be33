#pragma once
// Calls that wake a worker blocked inside a system call no event can cut
// short (a synchronous WinInet call): while a hook is installed, a kill or a
// polite stop of the worker runs it on the thread that kills or stops, and
// the hook closes what the worker waits on. Internal to the Windows backend.
#include <functional>

#include "platform/KillSwitch.h"

namespace platform::detail {

// Installs `wake` for the calling thread's switch for the object's life. When
// the switch is already killed or interrupted, `wake` runs at once, here. A
// thread without a switch (one the layer did not make) installs nothing.
class ScopedWakeHook {
 public:
  explicit ScopedWakeHook(std::function<void()> wake);
  // Returns only once a run of `wake` that has begun on another thread is over.
  ~ScopedWakeHook();
  ScopedWakeHook(const ScopedWakeHook&) = delete;
  ScopedWakeHook& operator=(const ScopedWakeHook&) = delete;

 private:
  KillSwitch* switch_ = nullptr;
  std::function<void()> wake_;
};

// Runs the hooks installed for `ks`; called by KillSwitch::Kill and Interrupt.
void RunWakeHooks(const KillSwitch* ks) noexcept;

}  // namespace platform::detail
