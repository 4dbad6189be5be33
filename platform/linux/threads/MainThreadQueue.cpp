#include "platform/MainThreadQueue.h"

#include <FL/Fl.H>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "CallQueue.h"
#include "ThreadContext.h"
#include "platform/Application.h"

namespace platform {

using detail::CallSlot;
using detail::ThreadContext;
using Clock = std::chrono::steady_clock;

namespace {

// The hand-off spins before it sleeps, on both sides, so that a stream of
// calls costs no sleep and wake-up per call. Bounded: a caller whose call
// takes longer sleeps after kCallerSpin; the main thread stops watching for
// the next call kLinger after the last one, and after kServeBudget it returns
// to the GUI loop even while calls keep coming. Each side spins only while
// spinning has been paying (Spinner): calls at a link's pace, far apart,
// find both sides asleep.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kLinger = std::chrono::microseconds(50);
constexpr auto kServeBudget = std::chrono::milliseconds(8);

class Channel final : public detail::CallQueue {
 public:
  std::atomic<bool> listening{false};  // the main thread spins for the next call

  int Fd() const { return IsOpen() ? fd_.load(std::memory_order_acquire) : -1; }

  void Signal() override {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_.load(std::memory_order_acquire), &one, sizeof one);
  }
  void Drain() {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_.load(std::memory_order_acquire), &value, sizeof value);
  }

  // While listening: spins until a call waits or `until` passes, when the
  // next call has lately come that soon; true when one waits.
  bool Linger(Clock::time_point until) {
    return spinner_.Paying() &&
           spinner_.Until([&] { return pending.load(std::memory_order_seq_cst) > 0; }, until);
  }
  // A call begins: how soon after the last one's end it was queued tells
  // whether a linger would have caught it.
  void Starting(const CallSlot& s) {
    if (lastEnd_ != Clock::time_point{}) spinner_.Came(s.posted - lastEnd_);
  }
  void Ended(const CallSlot& s) { lastEnd_ = s.answered; }
  // Stops listening. A caller that still saw us listening did not signal:
  // its call is served by the GUI loop's next turn.
  void StopListening() {
    listening.store(false, std::memory_order_seq_cst);
    if (pending.load(std::memory_order_seq_cst) > 0) Signal();
  }

 private:
  bool SetUpLocked() override {
    if (fd_.load() < 0) fd_.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd_.load() < 0) return false;
    Fl::add_fd(
        fd_.load(), FL_READ, [](int, void*) { MainThreadQueue::Serve(); }, nullptr);
    return true;
  }
  void TearDownLocked() override { Fl::remove_fd(fd_.load()); }
  void Posted(CallSlot&) override {
    if (!listening.load(std::memory_order_seq_cst)) Signal();
  }
  void Await(ThreadContext& ctx, CallSlot& s) override {
    auto finishedOrKilled = [&] { return Finished(s) || ctx.Killed(); };
    detail::Spinner& spinner = ctx.CallSpinner();
    if (!spinner.Paying() || !spinner.Until(finishedOrKilled, Clock::now() + kCallerSpin))
      ctx.SleepUntil(finishedOrKilled);
    if (s.state.load(std::memory_order_seq_cst) == CallSlot::Done) spinner.Came(s.answered - s.posted);
  }

  std::atomic<int> fd_{-1};      // made once, never closed
  detail::Spinner spinner_;      // main thread only
  Clock::time_point lastEnd_{};  // main thread only
};

// Never freed: workers may still wait on it while the process ends.
Channel& TheChannel() {
  static Channel* channel = new Channel;
  return *channel;
}

// Runs a call; from its end on, the main thread listens for the next one.
void RunPosted(Channel& ch, CallSlot& s) {
  ch.Starting(s);
  Channel::RunPosted(
      s,
      // The call may run a nested GUI loop: callers must signal meanwhile.
      [&] { ch.StopListening(); },
      // Its caller's next call comes at once. Said while the caller is
      // still held: once woken it may end, and its slot with it.
      [&] {
        ch.Ended(s);
        ch.listening.store(true, std::memory_order_seq_cst);
      });
}

}  // namespace

MainThreadQueue::MainThreadQueue() : opened_(TheChannel().Open()) {}

MainThreadQueue::~MainThreadQueue() {
  if (opened_) TheChannel().Close();
}

bool MainThreadQueue::Call(void (*fn)(void*), void* arg) {
  return TheChannel().Call(fn, arg);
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
