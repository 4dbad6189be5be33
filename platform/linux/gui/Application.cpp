#include "platform/Application.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/MainThreadQueue.h"
#include "platform/Thread.h"

namespace platform {

namespace {
// Recorded while the program starts, on the thread that runs main().
const std::thread::id g_mainThread = std::this_thread::get_id();

// Input the GUI library has read from the display but not yet handled.
bool GuiEventsQueued() {
  return fl_display != nullptr && XQLength(fl_display) > 0;
}
}  // namespace

bool IsMainThread() noexcept {
  return std::this_thread::get_id() == g_mainThread;
}

void Application::ProcessMessages() {
  Fl::check();  // GUI events and timers; the queue's descriptor when it is readable
  // Calls posted while the main thread was listening come without a signal.
  if (MainThreadQueue::Pending()) MainThreadQueue::Serve();
}

void Application::HandleMessage() {
  // Fl::wait() without an argument returns at once while no window is shown.
  Fl::wait(1e20);
}

Application::WaitResult Application::WaitForThread(const Thread& thread,
                                                   std::optional<std::chrono::milliseconds> timeout,
                                                   WakeOn wake) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  const bool gui = wake == WakeOn::AllInput && fl_display != nullptr;
  for (;;) {
    if (thread.Ended()) return WaitResult::Ended;
    if (MainThreadQueue::Pending() || (gui && GuiEventsQueued())) return WaitResult::Message;
    pollfd fds[3] = {{thread.EndFd(), POLLIN, 0}, {MainThreadQueue::Fd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (gui) fds[2].fd = ConnectionNumber(fl_display);
    int ms = -1;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WaitResult::TimedOut;
      ms = left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
    }
    const int n = ::poll(fds, 3, ms);
    if (n < 0 && errno != EINTR) return WaitResult::Ended;  // as a failed wait: nothing more to wait for
    if (n <= 0) continue;                                   // time-out or interruption: the loop decides
    if (fds[0].revents != 0) continue;                      // ended: said at the top
    if (fds[2].revents != 0) return WaitResult::Message;
    if (fds[1].revents != 0) {
      uint64_t stale = 0;  // a signal for calls that were served meanwhile: drop it, then look again
      [[maybe_unused]] ssize_t r = ::read(fds[1].fd, &stale, sizeof stale);
    }
  }
}

}  // namespace platform
