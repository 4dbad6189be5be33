#include "platform/Thread.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <vector>

#include "ThreadContext.h"
#include "platform/Application.h"
#include "platform/KillSwitch.h"
#include "platform/SchedulePoint.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {
std::atomic<int> g_running{0};
}  // namespace

using detail::CallSlot;
using detail::ThreadContext;

struct Thread::Impl {
  std::shared_ptr<ThreadContext> ctx = std::make_shared<ThreadContext>(1);
  std::function<int()> entry;
  std::thread thread;
  std::atomic<bool> started{false};    // a Resume brought the count to 0
  std::atomic<bool> cancelled{false};  // never to run: its owner let it go
  std::atomic<bool> ended{false};
  int exitCode = 0;  // written before `ended`
  UniqueFd endFd;
  std::mutex endLock;
  std::condition_variable endCv;
  mutable std::mutex priorityLock;
  int priority = 0;  // guarded by priorityLock, like tid
  pid_t tid = 0;

  ~Impl() {
    if (thread.joinable()) thread.join();
  }

  // Windows priorities onto nice values: idle 19, lowest 10, below normal 5,
  // normal 0, above normal -5, highest -10, time critical -20.
  static int NiceOf(int priority) {
    if (priority <= -15) return 19;
    if (priority >= 15) return -20;
    return std::clamp(-5 * priority, -20, 19);
  }
  void ApplyPriority() {  // priorityLock held
    // Refused without the privilege to raise it: the value still reads back as set.
    if (tid != 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority));
  }

  bool CallRunsNow() const { return ctx->Call().state.load(std::memory_order_seq_cst) == CallSlot::Running; }
  // Killed and only waiting for the main thread, which runs its call in a frame below ours.
  bool OnlyWaitsForUs() const { return ctx->Killed() && IsMainThread() && CallRunsNow(); }

  void Run() {
    ThreadContext::Install(ctx);
    SetCurrentKillSwitch(&ctx->Switch());
    {
      std::lock_guard lock(priorityLock);
      tid = ::gettid();
      ApplyPriority();
    }
    ctx->Park([&] { return ctx->SuspendCount() == 0 || cancelled.load() || ctx->Killed(); });
    int code = 0;
    const bool run = !cancelled.load() && !ctx->Killed();
    if (run) {
      g_running.fetch_add(1, std::memory_order_seq_cst);
      AtSchedulePoint(SchedulePoint::ThreadStart);
      try {
        code = entry();
      } catch (const ThreadKilled&) {
        code = 0;
      } catch (...) {
        code = -1;
      }
    }
    SetCurrentKillSwitch(nullptr);
    ThreadContext::Install(nullptr);
    exitCode = code;
    if (run) g_running.fetch_sub(1, std::memory_order_seq_cst);
    ended.store(true, std::memory_order_seq_cst);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(endFd.Get(), &one, sizeof one);
    std::lock_guard lock(endLock);
    endCv.notify_all();
  }
};

namespace {
std::mutex g_abandonedLock;
// Never freed: a thread may still be left here when the process ends.
auto* g_abandoned = new std::vector<std::unique_ptr<Thread::Impl>>;  // guarded by g_abandonedLock
std::atomic<bool> g_anyAbandoned{false};                             // spares the lock on every served call
}  // namespace

Thread::Thread(std::function<int()> entry) {
  auto impl = std::make_unique<Impl>();
  impl->entry = std::move(entry);
  impl->endFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->endFd || impl->ctx->Switch().Fd() < 0 || impl->ctx->Switch().InterruptFd() < 0) return;
  try {
    impl->thread = std::thread([p = impl.get()] { p->Run(); });
  } catch (const std::system_error&) {
    return;
  }
  impl_ = std::move(impl);
}

Thread::~Thread() {
  Release(std::move(impl_));
}

void Thread::Release(std::unique_ptr<Impl> impl) {
  if (!impl) return;
  if (!impl->started.load()) {
    impl->cancelled.store(true);
    impl->ctx->WakeAlways();
  } else if (!impl->ended.load()) {
    impl->ctx->Kill();
    const bool self = std::this_thread::get_id() == impl->thread.get_id();
    if (self || impl->OnlyWaitsForUs()) {
      std::lock_guard lock(g_abandonedLock);
      g_abandoned->push_back(std::move(impl));
      g_anyAbandoned.store(true);
      return;
    }
  }
  impl.reset();  // joins
}

void Thread::JoinAbandoned() {
  if (!g_anyAbandoned.load()) return;
  std::vector<std::unique_ptr<Impl>> list;
  {
    std::lock_guard lock(g_abandonedLock);
    list.swap(*g_abandoned);
    g_anyAbandoned.store(false);
  }
  for (auto& impl : list) {
    if (impl->CallRunsNow() || std::this_thread::get_id() == impl->thread.get_id()) {
      std::lock_guard lock(g_abandonedLock);
      g_abandoned->push_back(std::move(impl));
      g_anyAbandoned.store(true);
    } else {
      impl.reset();  // its call has returned: it unwinds now; join it
    }
  }
}

std::thread::id Thread::Id() const noexcept {
  return impl_ ? impl_->thread.get_id() : std::thread::id();
}

int Thread::Suspend() noexcept {
  if (!impl_ || impl_->ended.load()) return -1;
  return impl_->ctx->Suspend();
}

int Thread::Resume() noexcept {
  if (!impl_) return -1;
  const int before = impl_->ctx->Resume();
  if (before == 1) impl_->started.store(true);
  return before;
}

int Thread::SuspendCount() const noexcept {
  return impl_ ? impl_->ctx->SuspendCount() : -1;
}

bool Thread::Parked() const noexcept {
  return impl_ && impl_->ctx->Parked();
}

bool Thread::HasStarted() const noexcept {
  return impl_ && impl_->started.load();
}

void Thread::SetPriority(int priority) noexcept {
  if (!impl_) return;
  std::lock_guard lock(impl_->priorityLock);
  impl_->priority = priority;
  impl_->ApplyPriority();
}

std::optional<int> Thread::Priority() const noexcept {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->priorityLock);
  return impl_->priority;
}

void Thread::Kill() {
  if (!impl_) return;
  impl_->ctx->Kill();
  if (std::this_thread::get_id() == impl_->thread.get_id()) throw ThreadKilled{};
}

bool Thread::Killed() const noexcept {
  return impl_ && impl_->ctx->Killed();
}

void Thread::Interrupt() noexcept {
  if (impl_) impl_->ctx->Switch().Interrupt();
}

int Thread::RunningCount() noexcept {
  return g_running.load(std::memory_order_seq_cst);
}

bool Thread::Ended() const noexcept {
  return !impl_ || impl_->ended.load(std::memory_order_seq_cst) || impl_->OnlyWaitsForUs();
}

int Thread::EndFd() const noexcept {
  return impl_ ? impl_->endFd.Get() : -1;
}

int Thread::Wait() {
  if (!impl_) return 0;
  if (!Ended()) {
    std::unique_lock lock(impl_->endLock);
    impl_->endCv.wait(lock, [&] { return Ended(); });
  }
  return ExitCode();
}

int Thread::ExitCode() const noexcept {
  if (!impl_ || !impl_->ended.load(std::memory_order_acquire)) return 0;
  return impl_->exitCode;
}

void SuspendPoint() {
  detail::ThreadContext::Current().ParkWhileSuspended();
}

void SleepFor(std::chrono::milliseconds duration) {
  ThreadContext& ctx = ThreadContext::Current();
  ctx.SleepUntil([&] { return ctx.Killed(); }, std::chrono::steady_clock::now() + duration);
  if (ctx.Killed()) throw ThreadKilled{};
}

}  // namespace platform
