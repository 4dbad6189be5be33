#include "platform/MainThreadQueue.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "CallQueue.h"
#include "SystemHeaders.h"
#include "ThreadContext.h"
#include "platform/Application.h"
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

class Channel final : public detail::CallQueue {
 public:
  HWND Window() const { return window_.load(std::memory_order_acquire); }
  // Set while calls wait; made once, never closed.
  HANDLE Event() const { return event_; }

  // Clears the event unless calls wait; a Post that comes after sets it again.
  void ClearEvent() {
    ::ResetEvent(event_);
    if (pending.load(std::memory_order_seq_cst) > 0) ::SetEvent(event_);
  }
  void Signal() override { ::SetEvent(event_); }

  // Main thread. Messages still on their way to the window are dropped with it.
  void Shut() {
    Close();
    deferred = false;
    detail::DestroyThreadWindow(std::exchange(closing_, nullptr));
  }

  // Main thread only: the turn of calls now being served.
  Clock::time_point turnStart{};
  bool deferred = false;  // the posted WM_THREADSYNC is on its way
  unsigned long served = 0;

 private:
  bool SetUpLocked() override {
    if (event_ == nullptr) return false;
    const HWND w = detail::CreateThreadWindow();
    if (w == nullptr) return false;
    window_.store(w, std::memory_order_release);
    return true;
  }
  void TearDownLocked() override { closing_ = window_.exchange(nullptr, std::memory_order_acq_rel); }
  void LinkedLocked() override { ::SetEvent(event_); }
  // When the message cannot go (the window just closed), the queue's event
  // still tells the main thread's waits, and a close refuses the call.
  void Posted(CallSlot& s) override {
    if (const HWND w = Window())
      ::SendNotifyMessageA(w, detail::WM_THREADSYNC, 0, reinterpret_cast<LPARAM>(&s));
  }
  void Await(ThreadContext& ctx, CallSlot& s) override {
    ctx.SleepUntil([&] { return Finished(s) || ctx.Killed(); });
  }

  std::atomic<HWND> window_{nullptr};
  HWND closing_ = nullptr;  // main thread only: the window a close let go of
  HANDLE event_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

// Never freed: workers may still wait on it while the process ends.
Channel& TheChannel() {
  static Channel* channel = new Channel;
  return *channel;
}

void RunPosted(Channel& ch, CallSlot& s) {
  Channel::RunPosted(
      s, [&] { ++ch.served; }, [] {});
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

MainThreadQueue::MainThreadQueue() : opened_(TheChannel().Open()) {}

MainThreadQueue::~MainThreadQueue() {
  if (opened_) TheChannel().Shut();
}

bool MainThreadQueue::Call(void (*fn)(void*), void* arg) {
  return TheChannel().Call(fn, arg);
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
