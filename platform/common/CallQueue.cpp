/*
 * Hands a function from any thread to the main thread and waits for it to end. Call links the
 * caller's slot into a doubly linked list, the backend wakes the main thread, Pop takes slots out
 * oldest first, and the slot's state tells the caller whether its call was Done or Refused. A slot
 * leaves Posted only under lock_, so Pop, Cancel and Close cannot claim the same one twice.
 */
#include "CallQueue.h"

#include "platform/Application.h"
#include "platform/KillSwitch.h"

namespace platform::detail {

bool CallQueue::Open() {
  std::lock_guard lock(lock_);
  if (IsOpen()) return false;  // owned by another object
  if (!SetUpLocked()) return false;
  open_.store(true, std::memory_order_release);
  return true;
}

void CallQueue::Close() {
  std::vector<std::shared_ptr<ThreadContext>> refused;
  {
    std::lock_guard lock(lock_);
    open_.store(false, std::memory_order_release);
    TearDownLocked();
    while (CallSlot* s = head_) {
      Unlink(*s);
      // The reference is taken before the state changes: once Refused is visible the caller may
      // return and its thread end, while Wake below still needs the context.
      refused.push_back(s->owner->shared_from_this());
      s->state.store(CallSlot::Refused, std::memory_order_seq_cst);
    }
  }
  for (auto& ctx : refused) ctx->Wake();
}

bool CallQueue::Post(CallSlot& s, void (*fn)(void*), void* arg) {
  std::lock_guard lock(lock_);
  if (!IsOpen()) return false;
  s.fn = fn;
  s.arg = arg;
  s.posted = std::chrono::steady_clock::now();
  s.state.store(CallSlot::Posted, std::memory_order_relaxed);
  s.prev = tail_;
  s.next = nullptr;
  (tail_ != nullptr ? tail_->next : head_) = &s;
  tail_ = &s;
  pending.fetch_add(1, std::memory_order_seq_cst);
  LinkedLocked();
  return true;
}

bool CallQueue::Cancel(CallSlot& s) {
  std::lock_guard lock(lock_);
  if (s.state.load(std::memory_order_relaxed) != CallSlot::Posted) return false;
  Unlink(s);
  s.state.store(CallSlot::Idle, std::memory_order_relaxed);
  return true;
}

CallSlot* CallQueue::Pop() {
  // An empty queue is left without locking; Post and Unlink keep the count in step with the list.
  if (pending.load(std::memory_order_seq_cst) == 0) return nullptr;
  std::vector<std::shared_ptr<ThreadContext>> refused;
  CallSlot* s = nullptr;
  {
    std::lock_guard lock(lock_);
    while ((s = head_) != nullptr) {
      Unlink(*s);
      if (!s->owner->Killed()) {
        s->state.store(CallSlot::Running, std::memory_order_seq_cst);
        break;
      }
      refused.push_back(s->owner->shared_from_this());
      s->state.store(CallSlot::Refused, std::memory_order_seq_cst);
    }
  }
  for (auto& ctx : refused) ctx->Wake();
  return s;
}

void CallQueue::Unlink(CallSlot& s) {
  (s.prev != nullptr ? s.prev->next : head_) = s.next;
  (s.next != nullptr ? s.next->prev : tail_) = s.prev;
  s.prev = s.next = nullptr;
  pending.fetch_sub(1, std::memory_order_seq_cst);
}

bool CallQueue::Call(void (*fn)(void*), void* arg) {
  ThreadContext& ctx = ThreadContext::Current();
  ctx.ParkWhileSuspended();
  if (IsMainThread()) {
    if (!IsOpen()) return false;
    RunGuarded(fn, arg);
    return true;
  }
  AtSchedulePoint(SchedulePoint::CallPosted);
  CallSlot& s = ctx.Call();
  if (!Post(s, fn, arg)) return false;
  Posted(s);
  Await(ctx, s);
  AtSchedulePoint(SchedulePoint::CallWoken);
  if (!Finished(s)) {  // killed while it waited
    // Cancel succeeds only while the call is still Posted, so fn never runs. Otherwise the main
    // thread may be using the slot and arg, and even a killed caller must stay until it finishes.
    if (Cancel(s)) throw ThreadKilled{};
    Signal();  // a main thread that waits for this thread may count it as ended now
    ctx.SleepUntil([&] { return Finished(s); });
  }
  const bool ran = s.state.load(std::memory_order_acquire) == CallSlot::Done;
  // The outcome is read before this reset, and the reset comes before the unwinding, so a kill
  // still leaves the slot Idle.
  s.state.store(CallSlot::Idle, std::memory_order_relaxed);
  UnwindIfKilled();
  return ran;
}

}  // namespace platform::detail
