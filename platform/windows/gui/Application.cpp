#include "platform/Application.h"

#include <cstdint>

#include "SystemHeaders.h"
#include "platform/MainThreadQueue.h"
#include "platform/Thread.h"
#include "threads/ThreadWindow.h"

namespace platform {

namespace {
// Recorded while the program starts, on the thread that runs main().
const DWORD g_mainThreadId = ::GetCurrentThreadId();

// Dispatches one message taken from the queue; WM_QUIT ends the loop's run.
void Dispatch(const MSG& msg) {
  if (msg.message == WM_QUIT) {
    App().Terminate();
    return;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageA(&msg);
}
}  // namespace

bool IsMainThread() noexcept {
  return ::GetCurrentThreadId() == g_mainThreadId;
}

void Application::ProcessMessages() {
  // The messages that wait now. The queue's own posted message brings the
  // calls of a stream: one turn of them, then the loop returns.
  detail::BeginTurn();
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    Dispatch(msg);
    if (msg.message == WM_QUIT || (msg.message == detail::WM_THREADSYNC && msg.hwnd != nullptr)) break;
  }
  // Calls whose message has not come yet.
  if (MainThreadQueue::Pending()) MainThreadQueue::Serve();
}

void Application::HandleMessage() {
  const unsigned long before = detail::CallsServed();
  detail::BeginTurn();
  MSG msg;
  // Sent messages are delivered inside the peek; a posted one comes back.
  if (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    Dispatch(msg);
    return;
  }
  if (detail::CallsServed() != before) return;
  const HANDLE queue = MainThreadQueue::Fd();
  ::MsgWaitForMultipleObjectsEx(queue != nullptr ? 1 : 0, queue != nullptr ? &queue : nullptr, INFINITE,
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    Dispatch(msg);
  } else if (MainThreadQueue::Pending()) {
    MainThreadQueue::Serve();
  }
}

Application::WaitResult Application::WaitForThread(const Thread& thread,
                                                   std::optional<std::chrono::milliseconds> timeout,
                                                   WakeOn wake) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  // QS_SENDMESSAGE: workers' calls (and any other sent message); QS_ALLINPUT adds the GUI's input.
  const DWORD mask = wake == WakeOn::AllInput ? QS_ALLINPUT : QS_SENDMESSAGE;
  for (;;) {
    if (thread.Ended()) return WaitResult::Ended;
    if (MainThreadQueue::Pending()) return WaitResult::Message;
    HANDLE handles[2] = {thread.EndFd(), MainThreadQueue::Fd()};
    const DWORD count = handles[1] != nullptr ? 2 : 1;
    DWORD ms = INFINITE;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WaitResult::TimedOut;
      ms = left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
    }
    const DWORD r = ::MsgWaitForMultipleObjectsEx(count, handles, ms, mask, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0 + count) return WaitResult::Message;  // input waits
    if (r == WAIT_TIMEOUT || r == WAIT_OBJECT_0) continue;       // the loop decides
    if (r == WAIT_OBJECT_0 + 1) {
      // A signal for calls that were served meanwhile: clear it, then look again.
      if (!MainThreadQueue::Pending()) ::ResetEvent(handles[1]);
      continue;
    }
    return WaitResult::Ended;  // as a failed wait: nothing more to wait for
  }
}

}  // namespace platform
