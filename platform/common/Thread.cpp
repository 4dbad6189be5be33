// The bookkeeping of the layer's threads, the same on every backend: start,
// suspension, kill and the threads a kill left to be joined later. The
// system thread itself is each backend's, behind Thread::Impl (ThreadImpl.h).
#include "platform/Thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ThreadContext.h"
#include "ThreadImpl.h"
#include "platform/KillSwitch.h"
#include "platform/SchedulePoint.h"

namespace platform {

namespace {
std::atomic<int> g_running{0};

std::mutex g_abandonedLock;
// Never freed: a thread may still be left here when the process ends.
auto* g_abandoned = new std::vector<std::unique_ptr<Thread::Impl>>;  // guarded by g_abandonedLock
std::atomic<bool> g_anyAbandoned{false};                             // spares the lock on every served call
}  // namespace

using detail::ThreadContext;

int Thread::Impl::RunEntry() {
  ThreadContext::Install(ctx);
  SetCurrentKillSwitch(&ctx->Switch());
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
  return code;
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
    const bool self = CurrentThreadId() == impl->Id();
    if (self || impl->OnlyWaitsForUs()) {
      std::lock_guard lock(g_abandonedLock);
      g_abandoned->push_back(std::move(impl));
      g_anyAbandoned.store(true);
      return;
    }
  }
  impl.reset();  // lets a thread that never ran go, and waits for its end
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
    if (impl->CallRunsNow() || CurrentThreadId() == impl->Id()) {
      std::lock_guard lock(g_abandonedLock);
      g_abandoned->push_back(std::move(impl));
      g_anyAbandoned.store(true);
    } else {
      impl.reset();  // its call has returned: it unwinds now; wait for its end
    }
  }
}

ThreadId Thread::Id() const noexcept {
  return impl_ ? impl_->Id() : ThreadId();
}

int Thread::Suspend() noexcept {
  if (!impl_ || impl_->ended.load()) return -1;
  return impl_->ctx->Suspend();
}

int Thread::SuspendCount() const noexcept {
  return impl_ ? impl_->ctx->SuspendCount() : -1;
}

bool Thread::HasStarted() const noexcept {
  return impl_ && impl_->started.load();
}

void Thread::Kill() {
  if (!impl_) return;
  impl_->ctx->Kill();
  if (CurrentThreadId() == impl_->Id()) throw ThreadKilled{};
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
