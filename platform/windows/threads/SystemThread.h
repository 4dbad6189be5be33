#pragma once
// A thread of the layer on Windows: a system thread made suspended
// (CREATE_SUSPENDED) and let go by the Resume that brings the count to 0.
// After that the count is kept by the layer and a suspended thread parks at
// its next suspension point: a SuspendThread from outside could freeze it
// holding the heap's lock.
#include <atomic>

#include "SystemHeaders.h"
#include "ThreadImpl.h"
#include "platform/Thread.h"

namespace platform {

struct SystemThread final : Thread::Impl {
  HANDLE handle = nullptr;  // signalled once the system thread has ended
  DWORD tid = 0;
  std::atomic<bool> released{false};  // the system thread was resumed
  bool applied = false;               // guarded by priorityLock: the system took `priority`

  ~SystemThread() override {
    if (handle == nullptr) return;
    LetGo();
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
  }

  ThreadId Id() const noexcept override { return tid; }

  // Resumes the system thread, once.
  void LetGo() {
    if (!released.exchange(true)) ::ResumeThread(handle);
  }

  static DWORD WINAPI Main(void* arg) {
    return static_cast<DWORD>(static_cast<SystemThread*>(arg)->RunEntry());
  }
};

// The system thread behind a valid Thread.
inline SystemThread& Sys(Thread::Impl& impl) {
  return static_cast<SystemThread&>(impl);
}

}  // namespace platform
