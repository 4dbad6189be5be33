/*
 * Both waits share one deadline: the first pumps until the running count is zero, the second until
 * a marker queued by a fresh thread has run.
 */
#include "tests/support/Settle.h"

#include <atomic>
#include <thread>

#include "platform/MainThreadQueue.h"
#include "platform/Thread.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

bool SettleWorkers(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The remainder may be zero or negative; PumpUntil still tests its condition then.
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  if (!PumpUntil([] { return platform::Thread::RunningCount() == 0; }, left())) return false;
  std::atomic<bool> ran{false};
  std::thread marker([&] {
    auto mark = [&] { ran.store(true); };
    if (!platform::MainThreadQueue::Call(mark)) ran.store(true);  // a closed queue has nothing to serve
  });
  const bool ok = PumpUntil([&] { return ran.load(); }, left());
  if (!ok) {
    // Release the marker's caller: nobody serves it any more.
    PumpUntil([&] { return ran.load(); }, std::chrono::seconds(5));
  }
  // Destroying a joinable std::thread would end the process.
  marker.join();
  return ok;
}

}  // namespace testsupport
