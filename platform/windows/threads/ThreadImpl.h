#pragma once
// A thread of the layer on Windows: a system thread made suspended
// (CREATE_SUSPENDED) and let go by the Resume that brings the count to 0.
// After that the count is kept by the layer and a suspended thread parks at
// its next suspension point: a SuspendThread from outside could freeze it
// holding the heap's lock.
#include <atomic>

#include "SystemHeaders.h"
#include "ThreadCore.h"
#include "platform/Thread.h"

namespace platform {

struct Thread::Impl : detail::ThreadCore {
  HANDLE handle = nullptr;  // signalled once the system thread has ended
  DWORD tid = 0;
  std::atomic<bool> released{false};  // the system thread was resumed
  bool applied = false;               // guarded by priorityLock: the system took `priority`

  ~Impl() {
    if (handle == nullptr) return;
    LetGo();
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
  }

  ThreadId Id() const noexcept { return tid; }

  // Resumes the system thread, once.
  void LetGo() {
    if (!released.exchange(true)) ::ResumeThread(handle);
  }

  static DWORD WINAPI Main(void* arg) { return static_cast<DWORD>(static_cast<Impl*>(arg)->RunEntry()); }
};

}  // namespace platform
