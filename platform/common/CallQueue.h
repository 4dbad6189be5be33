#pragma once
// The main thread's queue of calls from other threads, the same on every
// backend: the calls in order, the refusal of a killed caller's call, the
// caller's wait and what it does once the wait ends. How the main thread is
// woken and how it serves the queue stay with each backend
// (MainThreadQueue.cpp), through the hooks below.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ThreadContext.h"
#include "platform/SchedulePoint.h"
#include "platform/Thread.h"

namespace platform::detail {

class CallQueue {
 public:
  std::atomic<int> pending{0};

  CallQueue() = default;
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Main thread. False when the queue is open already (it has an owner) or
  // the backend's wake-up cannot be set up.
  bool Open();
  // Main thread. Calls still waiting are refused and their callers woken.
  void Close();
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }

  // Any thread: the whole of MainThreadQueue::Call.
  bool Call(void (*fn)(void*), void* arg);

  // The oldest waiting call, marked as running; nullptr when none waits.
  // Calls of killed threads are refused on the way: a kill is final, and a
  // call that has not begun must not run after it.
  CallSlot* Pop();

  // Main thread: runs a call taken by Pop. A caller killed meanwhile by
  // another thread is refused like the waiting ones.
  template <class Before, class After>
  static void RunPosted(CallSlot& s, Before before, After after) {
    std::shared_ptr<ThreadContext> caller = s.owner->shared_from_this();
    AtSchedulePoint(SchedulePoint::CallServed);
    if (caller->Killed()) {
      s.state.store(CallSlot::Refused, std::memory_order_seq_cst);
      caller->Wake();
      return;
    }
    before();
    RunGuarded(s.fn, s.arg);
    s.answered = std::chrono::steady_clock::now();
    s.state.store(CallSlot::Done, std::memory_order_seq_cst);
    after();
    caller->Wake();
    Thread::JoinAbandoned();  // a thread killed inside the call can be joined now
  }

  static void RunGuarded(void (*fn)(void*), void* arg) {
    try {
      fn(arg);
    } catch (...) {  // dropped on the main thread; the caller carries on
    }
  }

  static bool Finished(const CallSlot& s) {
    const int st = s.state.load(std::memory_order_seq_cst);
    return st == CallSlot::Done || st == CallSlot::Refused;
  }

  // Tells the main thread that calls wait, or that a caller gave up waiting.
  virtual void Signal() = 0;

 protected:
  virtual ~CallQueue() = default;
  // Under the lock: the backend's wake-up is made ready (Open) or let go (Close).
  virtual bool SetUpLocked() = 0;
  virtual void TearDownLocked() = 0;
  // Under the lock, once a call is linked in.
  virtual void LinkedLocked() {}
  // On the caller's thread, once its call is queued: wakes the main thread.
  virtual void Posted(CallSlot& s) = 0;
  // On the caller's thread: waits until its call has finished or it is killed.
  virtual void Await(ThreadContext& ctx, CallSlot& s) = 0;

 private:
  bool Post(CallSlot& s, void (*fn)(void*), void* arg);
  // Takes a call that has not begun out of the queue; false when it has.
  bool Cancel(CallSlot& s);
  void Unlink(CallSlot& s);  // lock_ held

  std::mutex lock_;
  CallSlot* head_ = nullptr;  // guarded by lock_, like tail_
  CallSlot* tail_ = nullptr;
  std::atomic<bool> open_{false};  // changed under lock_
};

}  // namespace platform::detail
