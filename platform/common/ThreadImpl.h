#pragma once
// What a thread of the layer keeps on every system (its context, its entry
// and the marks of its life), and the little the common bookkeeping
// (Thread.cpp) asks of the system's thread: its identity, and its join when
// it is destroyed. Each backend derives its system thread from it
// (threads/SystemThread.h).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "ThreadContext.h"
#include "platform/Application.h"
#include "platform/Thread.h"

namespace platform {

struct Thread::Impl {
  // The backend's waits for the end of its system thread, if it was made.
  virtual ~Impl() = default;
  // The system thread's identity, known from its making.
  virtual ThreadId Id() const noexcept = 0;

  std::shared_ptr<detail::ThreadContext> ctx = std::make_shared<detail::ThreadContext>(1);
  std::function<int()> entry;
  std::atomic<bool> started{false};    // a Resume brought the count to 0
  std::atomic<bool> cancelled{false};  // never to run: its owner let it go
  std::atomic<bool> ended{false};
  int exitCode = 0;  // written before `ended`
  mutable std::mutex priorityLock;
  int priority = 0;  // guarded by priorityLock, like the backend's own marks of the priority

  bool CallRunsNow() const {
    return ctx->Call().state.load(std::memory_order_seq_cst) == detail::CallSlot::Running;
  }
  // Killed and only waiting for the main thread, which runs its call in a frame below ours.
  bool OnlyWaitsForUs() const { return ctx->Killed() && IsMainThread() && CallRunsNow(); }

  // On the new thread: installs its context, parks until the first Resume
  // (or a cancel or kill), runs the entry unless it may not run any more,
  // and marks the end. Returns the exit code.
  int RunEntry();
};

}  // namespace platform
