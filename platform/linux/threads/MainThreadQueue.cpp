#include "platform/MainThreadQueue.h"

#include <FL/Fl.H>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ThreadContext.h"
#include "platform/Application.h"
#include "platform/KillSwitch.h"
#include "platform/SchedulePoint.h"
#include "platform/Thread.h"

namespace platform {

using detail::CallSlot;
using detail::ThreadContext;
using Clock = std::chrono::steady_clock;

namespace {

// The hand-off spins before it sleeps, on both sides, so that a stream of
// calls costs no sleep and wake-up per call. Bounded: a caller whose call
// takes longer sleeps after kCallerSpin; the main thread stops watching for
// the next call kLinger after the last one, and after kServeBudget it returns
// to the GUI loop even while calls keep coming.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kLinger = std::chrono::microseconds(50);
constexpr auto kServeBudget = std::chrono::milliseconds(8);

class Channel {
 public:
  std::atomic<int> pending{0};
  std::atomic<bool> listening{false};  // the main thread spins for the next call

  bool Open();
  void Close();
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }
  int Fd() const { return IsOpen() ? fd_.load(std::memory_order_acquire) : -1; }

  void Signal() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_.load(std::memory_order_acquire), &one, sizeof one);
  }
  void Drain() {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_.load(std::memory_order_acquire), &value, sizeof value);
  }

  bool Post(CallSlot& s, void (*fn)(void*), void* arg) {
    std::lock_guard lock(lock_);
    if (!IsOpen()) return false;
    s.fn = fn;
    s.arg = arg;
    s.state.store(CallSlot::Posted, std::memory_order_relaxed);
    s.prev = tail_;
    s.next = nullptr;
    (tail_ != nullptr ? tail_->next : head_) = &s;
    tail_ = &s;
    pending.fetch_add(1, std::memory_order_seq_cst);
    return true;
  }
  // Takes a call that has not begun out of the queue; false when it has.
  bool Cancel(CallSlot& s) {
    std::lock_guard lock(lock_);
    if (s.state.load(std::memory_order_relaxed) != CallSlot::Posted) return false;
    Unlink(s);
    s.state.store(CallSlot::Idle, std::memory_order_relaxed);
    return true;
  }
  // The oldest waiting call, marked as running; nullptr when none waits.
  // Calls of killed threads are refused on the way: a kill is final, and a
  // call that has not begun must not run after it.
  CallSlot* Pop() {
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
  // While listening: spins until a call waits or `until` passes; true when one waits.
  bool Linger(Clock::time_point until) {
    return spinner_.Until([&] { return pending.load(std::memory_order_seq_cst) > 0; }, until);
  }
  // Stops listening. A caller that still saw us listening did not signal:
  // its call is served by the GUI loop's next turn.
  void StopListening() {
    listening.store(false, std::memory_order_seq_cst);
    if (pending.load(std::memory_order_seq_cst) > 0) Signal();
  }

 private:
  void Unlink(CallSlot& s) {  // lock_ held
    (s.prev != nullptr ? s.prev->next : head_) = s.next;
    (s.next != nullptr ? s.next->prev : tail_) = s.prev;
    s.prev = s.next = nullptr;
    pending.fetch_sub(1, std::memory_order_seq_cst);
  }

  std::mutex lock_;
  CallSlot* head_ = nullptr;  // guarded by lock_, like tail_
  CallSlot* tail_ = nullptr;
  std::atomic<bool> open_{false};  // changed under lock_
  std::atomic<int> fd_{-1};        // made once, never closed
  detail::Spinner spinner_;        // main thread only
};

// Never freed: workers may still wait on it while the process ends.
Channel& TheChannel() {
  static Channel* channel = new Channel;
  return *channel;
}

void RunGuarded(void (*fn)(void*), void* arg) {
  try {
    fn(arg);
  } catch (...) {  // dropped on the main thread; the caller carries on
  }
}

// Runs a call; from its end on, the main thread listens for the next one.
void RunPosted(Channel& ch, CallSlot& s) {
  std::shared_ptr<ThreadContext> caller = s.owner->shared_from_this();
  AtSchedulePoint(SchedulePoint::CallServed);
  if (caller->Killed()) {  // killed meanwhile by another thread: refused like the waiting ones
    s.state.store(CallSlot::Refused, std::memory_order_seq_cst);
    caller->Wake();
    return;
  }
  ch.StopListening();  // the call may run a nested GUI loop: callers must signal meanwhile
  RunGuarded(s.fn, s.arg);
  s.state.store(CallSlot::Done, std::memory_order_seq_cst);
  ch.listening.store(true, std::memory_order_seq_cst);  // its caller's next call comes at once
  caller->Wake();
  Thread::JoinAbandoned();  // a thread killed inside the call can be joined now
}

bool Channel::Open() {
  std::lock_guard lock(lock_);
  if (IsOpen()) return false;  // owned by another object
  if (fd_.load() < 0) fd_.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (fd_.load() < 0) return false;
  open_.store(true, std::memory_order_release);
  Fl::add_fd(
      fd_.load(), FL_READ, [](int, void*) { MainThreadQueue::Serve(); }, nullptr);
  return true;
}

void Channel::Close() {
  std::vector<std::shared_ptr<ThreadContext>> refused;
  {
    std::lock_guard lock(lock_);
    open_.store(false, std::memory_order_release);
    Fl::remove_fd(fd_.load());
    while (CallSlot* s = head_) {
      Unlink(*s);
      refused.push_back(s->owner->shared_from_this());
      s->state.store(CallSlot::Refused, std::memory_order_seq_cst);
    }
  }
  for (auto& ctx : refused) ctx->Wake();
}

}  // namespace

MainThreadQueue::MainThreadQueue() : opened_(TheChannel().Open()) {}

MainThreadQueue::~MainThreadQueue() {
  if (opened_) TheChannel().Close();
}

bool MainThreadQueue::Call(void (*fn)(void*), void* arg) {
  ThreadContext& ctx = ThreadContext::Current();
  ctx.ParkWhileSuspended();
  Channel& ch = TheChannel();
  if (IsMainThread()) {
    if (!ch.IsOpen()) return false;
    RunGuarded(fn, arg);
    return true;
  }
  AtSchedulePoint(SchedulePoint::CallPosted);
  CallSlot& s = ctx.Call();
  if (!ch.Post(s, fn, arg)) return false;
  if (!ch.listening.load(std::memory_order_seq_cst)) ch.Signal();

  auto finished = [&] {
    const int st = s.state.load(std::memory_order_seq_cst);
    return st == CallSlot::Done || st == CallSlot::Refused;
  };
  auto finishedOrKilled = [&] { return finished() || ctx.Killed(); };
  if (!ctx.CallSpinner().Until(finishedOrKilled, Clock::now() + kCallerSpin))
    ctx.SleepUntil(finishedOrKilled);
  AtSchedulePoint(SchedulePoint::CallWoken);
  if (!finished()) {  // killed while it waited
    if (ch.Cancel(s)) throw ThreadKilled{};
    ch.Signal();  // a main thread that waits for this thread may count it as ended now
    ctx.SleepUntil(finished);
  }
  const bool ran = s.state.load(std::memory_order_acquire) == CallSlot::Done;
  s.state.store(CallSlot::Idle, std::memory_order_relaxed);
  UnwindIfKilled();
  return ran;
}

void MainThreadQueue::Serve() {
  if (!IsMainThread()) return;
  Channel& ch = TheChannel();
  if (ch.Fd() >= 0) ch.Drain();
  const auto budgetEnd = Clock::now() + kServeBudget;
  bool served = false;
  for (;;) {
    if (CallSlot* s = ch.Pop()) {
      RunPosted(ch, *s);
      served = true;
      if (Clock::now() >= budgetEnd) break;
      continue;
    }
    if (!served || !ch.Linger(std::min(Clock::now() + kLinger, budgetEnd))) break;
  }
  ch.StopListening();  // calls left over bring the GUI loop back at once
}

bool MainThreadQueue::Pending() noexcept {
  return TheChannel().pending.load(std::memory_order_seq_cst) > 0;
}

int MainThreadQueue::Fd() noexcept {
  return TheChannel().Fd();
}

}  // namespace platform
