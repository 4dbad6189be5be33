#include "platform/Thread.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "SystemHeaders.h"
#include "ThreadContext.h"
#include "platform/Application.h"
#include "platform/KillSwitch.h"
#include "platform/SchedulePoint.h"

namespace platform {

namespace {
std::atomic<int> g_running{0};
}  // namespace

using detail::CallSlot;
using detail::ThreadContext;

ThreadId CurrentThreadId() noexcept {
  return ::GetCurrentThreadId();
}

// The system thread is made suspended (CREATE_SUSPENDED) and let go by the
// Resume that brings the count to 0. After that the count is kept by the
// layer and a suspended thread parks at its next suspension point: a
// SuspendThread from outside could freeze it holding the heap's lock.
struct Thread::Impl {
  std::shared_ptr<ThreadContext> ctx = std::make_shared<ThreadContext>(1);
  std::function<int()> entry;
  HANDLE handle = nullptr;  // signalled once the system thread has ended
  DWORD tid = 0;
  std::atomic<bool> released{false};   // the system thread was resumed
  std::atomic<bool> started{false};    // a Resume brought the count to 0
  std::atomic<bool> cancelled{false};  // never to run: its owner let it go
  std::atomic<bool> ended{false};
  int exitCode = 0;  // written before `ended`
  mutable std::mutex priorityLock;
  int priority = 0;      // guarded by priorityLock, like `applied`
  bool applied = false;  // the system took `priority`

  ~Impl() {
    if (handle == nullptr) return;
    LetGo();
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
  }

  // Resumes the system thread, once.
  void LetGo() {
    if (!released.exchange(true)) ::ResumeThread(handle);
  }

  bool CallRunsNow() const { return ctx->Call().state.load(std::memory_order_seq_cst) == CallSlot::Running; }
  // Killed and only waiting for the main thread, which runs its call in a frame below ours.
  bool OnlyWaitsForUs() const { return ctx->Killed() && IsMainThread() && CallRunsNow(); }

  static DWORD WINAPI Main(void* arg) { return static_cast<DWORD>(static_cast<Impl*>(arg)->Run()); }

  int Run() {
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
  if (impl->ctx->Switch().Fd() == kNoWaitHandle || impl->ctx->Switch().InterruptFd() == kNoWaitHandle) return;
  impl->handle = ::CreateThread(nullptr, 0, &Impl::Main, impl.get(), CREATE_SUSPENDED, &impl->tid);
  if (impl->handle == nullptr) return;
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
    const bool self = ::GetCurrentThreadId() == impl->tid;
    if (self || impl->OnlyWaitsForUs()) {
      std::lock_guard lock(g_abandonedLock);
      g_abandoned->push_back(std::move(impl));
      g_anyAbandoned.store(true);
      return;
    }
  }
  impl.reset();  // lets a thread that never ran go, and waits for the end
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
    if (impl->CallRunsNow() || ::GetCurrentThreadId() == impl->tid) {
      std::lock_guard lock(g_abandonedLock);
      g_abandoned->push_back(std::move(impl));
      g_anyAbandoned.store(true);
    } else {
      impl.reset();  // its call has returned: it unwinds now; wait for it
    }
  }
}

ThreadId Thread::Id() const noexcept {
  return impl_ ? impl_->tid : ThreadId();
}

int Thread::Suspend() noexcept {
  if (!impl_ || impl_->ended.load()) return -1;
  return impl_->ctx->Suspend();
}

int Thread::Resume() noexcept {
  if (!impl_) return -1;
  const int before = impl_->ctx->Resume();
  if (before == 1 && !impl_->started.exchange(true)) impl_->LetGo();
  return before;
}

int Thread::SuspendCount() const noexcept {
  return impl_ ? impl_->ctx->SuspendCount() : -1;
}

bool Thread::Parked() const noexcept {
  // A system thread not yet resumed is held by the system: parked as well.
  return impl_ && (!impl_->released.load() || impl_->ctx->Parked());
}

bool Thread::HasStarted() const noexcept {
  return impl_ && impl_->started.load();
}

void Thread::SetPriority(int priority) noexcept {
  if (!impl_) return;
  std::lock_guard lock(impl_->priorityLock);
  impl_->priority = priority;
  impl_->applied = ::SetThreadPriority(impl_->handle, priority) != 0;
}

std::optional<int> Thread::Priority() const noexcept {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->priorityLock);
  if (impl_->applied) {
    const int p = ::GetThreadPriority(impl_->handle);
    if (p != THREAD_PRIORITY_ERROR_RETURN) return p;
  }
  return impl_->priority;
}

void Thread::Kill() {
  if (!impl_) return;
  impl_->ctx->Kill();
  if (::GetCurrentThreadId() == impl_->tid) throw ThreadKilled{};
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

WaitHandle Thread::EndFd() const noexcept {
  return impl_ ? impl_->handle : kNoWaitHandle;
}

int Thread::Wait() {
  if (!impl_) return 0;
  // The handle is signalled once the system thread has ended, after `ended`.
  if (!Ended()) ::WaitForSingleObject(impl_->handle, INFINITE);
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
