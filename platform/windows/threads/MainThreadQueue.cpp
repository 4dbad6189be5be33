#include "platform/MainThreadQueue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "SystemHeaders.h"
#include "ThreadContext.h"
#include "platform/Application.h"
#include "platform/KillSwitch.h"
#include "platform/SchedulePoint.h"
#include "platform/Thread.h"
#include "threads/ThreadWindow.h"

namespace platform {

using detail::CallSlot;
using detail::ThreadContext;
using Clock = std::chrono::steady_clock;

namespace {

// A worker's call is linked into the queue, then WM_THREADSYNC goes to the
// hidden window without waiting for it (SendNotifyMessage: a sent message,
// which every message loop of the main thread delivers, modal ones
// included); the worker then sleeps on its own context, where a kill can wake
// it. The window procedure serves the queue in order, so a message may find
// its call served already. Calls that keep coming are served for at most
// kServeBudget per turn of a loop: the rest waits for the window's posted
// WM_THREADSYNC, so that the loop gets its turn in between. A turn begins
// with that posted message, or when our own loops begin one (BeginTurn);
// modal loops of the system only pass the posted message.
constexpr auto kServeBudget = std::chrono::milliseconds(8);
constexpr WPARAM kPosted = 1;  // wParam of the posted message

class Channel {
 public:
  std::atomic<int> pending{0};

  bool Open();
  void Close();
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }
  HWND Window() const { return window_.load(std::memory_order_acquire); }
  // Set while calls wait; made once, never closed.
  HANDLE Event() const { return event_; }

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
    ::SetEvent(event_);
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
  // Clears the event unless calls wait; a Post that comes after sets it again.
  void ClearEvent() {
    ::ResetEvent(event_);
    if (pending.load(std::memory_order_seq_cst) > 0) ::SetEvent(event_);
  }
  void Signal() { ::SetEvent(event_); }

  // Main thread only: the turn of calls now being served.
  Clock::time_point turnStart{};
  bool deferred = false;  // the posted WM_THREADSYNC is on its way
  unsigned long served = 0;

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
  std::atomic<bool> open_{false};
  std::atomic<HWND> window_{nullptr};
  HANDLE event_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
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

void RunPosted(Channel& ch, CallSlot& s) {
  std::shared_ptr<ThreadContext> caller = s.owner->shared_from_this();
  AtSchedulePoint(SchedulePoint::CallServed);
  if (caller->Killed()) {  // killed meanwhile by another thread: refused like the waiting ones
    s.state.store(CallSlot::Refused, std::memory_order_seq_cst);
    caller->Wake();
    return;
  }
  ++ch.served;
  RunGuarded(s.fn, s.arg);
  s.state.store(CallSlot::Done, std::memory_order_seq_cst);
  caller->Wake();
  Thread::JoinAbandoned();  // a thread killed inside the call can be waited for now
}

// Serves waiting calls in order until none waits or `until` has passed. True
// when none is left.
bool ServeUntil(Channel& ch, Clock::time_point until) {
  ch.ClearEvent();
  while (CallSlot* s = ch.Pop()) {
    RunPosted(ch, *s);
    if (Clock::now() >= until) break;
  }
  return ch.pending.load(std::memory_order_seq_cst) == 0;
}

// Leaves the calls still waiting to the next turn of the loop.
void Defer(Channel& ch) {
  if (ch.deferred) return;
  const HWND w = ch.Window();
  if (w != nullptr && ::PostMessageA(w, detail::WM_THREADSYNC, kPosted, 0)) ch.deferred = true;
  ch.Signal();  // a wait for calls alone does not see posted messages
}

// One delivery of WM_THREADSYNC, sent by a worker or posted to ourselves.
void ServeFromWindow(bool posted) {
  Channel& ch = TheChannel();
  if (posted) {
    ch.deferred = false;
    ch.turnStart = Clock::now();
  } else if (ch.deferred) {
    return;  // the loop has its turn before the calls waiting go on
  }
  if (Clock::now() - ch.turnStart >= kServeBudget || !ServeUntil(ch, ch.turnStart + kServeBudget)) Defer(ch);
}

}  // namespace

namespace detail {

LRESULT CALLBACK ThreadWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_THREADSYNC) return ::DefWindowProcA(window, message, wParam, lParam);
  ServeFromWindow(wParam == kPosted);
  return 0;
}

unsigned long CallsServed() noexcept {
  return TheChannel().served;
}

void BeginTurn() noexcept {
  TheChannel().turnStart = Clock::now();
}

}  // namespace detail

bool Channel::Open() {
  std::lock_guard lock(lock_);
  if (IsOpen()) return false;  // owned by another object
  if (event_ == nullptr) return false;
  const HWND w = detail::CreateThreadWindow();
  if (w == nullptr) return false;
  window_.store(w, std::memory_order_release);
  open_.store(true, std::memory_order_release);
  return true;
}

void Channel::Close() {
  std::vector<std::shared_ptr<ThreadContext>> refused;
  HWND w = nullptr;
  {
    std::lock_guard lock(lock_);
    open_.store(false, std::memory_order_release);
    w = window_.exchange(nullptr, std::memory_order_acq_rel);
    while (CallSlot* s = head_) {
      Unlink(*s);
      refused.push_back(s->owner->shared_from_this());
      s->state.store(CallSlot::Refused, std::memory_order_seq_cst);
    }
  }
  for (auto& ctx : refused) ctx->Wake();
  deferred = false;
  // Messages still on their way to it are dropped with it.
  detail::DestroyThreadWindow(w);
}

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
  // When the message cannot go (the window just closed), the queue's event
  // still tells the main thread's waits, and a close refuses the call.
  if (const HWND w = ch.Window())
    ::SendNotifyMessageA(w, detail::WM_THREADSYNC, 0, reinterpret_cast<LPARAM>(&s));

  auto finished = [&] {
    const int st = s.state.load(std::memory_order_seq_cst);
    return st == CallSlot::Done || st == CallSlot::Refused;
  };
  ctx.SleepUntil([&] { return finished() || ctx.Killed(); });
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
  ch.turnStart = Clock::now();
  ch.deferred = false;  // a posted message still on its way finds the calls served or serves them
  // Our sent messages and any other: the window procedure serves the calls.
  MSG msg;
  ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  // Calls whose message has not come yet, within the same turn.
  if (!ServeUntil(ch, ch.turnStart + kServeBudget)) Defer(ch);
}

bool MainThreadQueue::Pending() noexcept {
  return TheChannel().pending.load(std::memory_order_seq_cst) > 0;
}

WaitHandle MainThreadQueue::Fd() noexcept {
  Channel& ch = TheChannel();
  return ch.IsOpen() ? ch.Event() : kNoWaitHandle;
}

}  // namespace platform
