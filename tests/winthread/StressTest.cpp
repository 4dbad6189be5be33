// Starts, kills, suspensions and destruction in random order, with workers
// that call into the main thread, stop themselves and raise. Run under the
// sanitizers, it shows that no object is freed under a thread that can still
// reach it and that no wait hangs.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <stdexcept>

#include "platform/Application.h"
#include "platform/Thread.h"
#include "tests/winthread/Recorder.h"
#include "winthread/WinThread.h"

namespace {

using namespace std::chrono_literals;
using winthread::TCustomWinThread;

struct Counters {  // main thread only
  int synced = 0, finished = 0, exceptions = 0, timeouts = 0;
};

// A component whose worker does a random mix of calls, sleeps, polls and self-stops.
std::unique_ptr<TCustomWinThread> MakeComponent(platform::TComponent* owner, Counters& n, unsigned seed) {
  auto c = std::make_unique<TCustomWinThread>(owner);
  TCustomWinThread* self = c.get();
  auto runs = std::make_shared<std::atomic<unsigned>>(seed);
  c->SetOnExecute([self, &n, runs](platform::TObject*) {
    std::minstd_rand rng(runs->fetch_add(1));
    const int steps = static_cast<int>(rng() % 8);
    for (int i = 0; i < steps && !self->Terminated(); ++i) {
      switch (rng() % 6) {
        case 0:
        case 1:
          self->Synchronize([&n] { ++n.synced; });
          break;
        case 2:
          platform::SleepFor(std::chrono::milliseconds(rng() % 3));
          break;
        case 3:
          platform::SuspendPoint();
          break;
        case 4:
          if (rng() % 4 == 0) self->Stop(true);
          break;
        default:
          if (rng() % 4 == 0) throw std::runtime_error("work failed");
      }
    }
  });
  c->SetOnFinish([&n](platform::TObject*) { ++n.finished; });
  c->SetOnException([&n](platform::TObject*) { ++n.exceptions; });
  c->SetOnWaitTimeoutExpired([&n](platform::TObject*, bool&) { ++n.timeouts; });
  return c;
}

TEST(Stress, StartKillSuspendAndDestroyInRandomOrder) {
  constexpr unsigned kSeed = 20260301;
  constexpr int kOps = 1500;
  std::mt19937 rng(kSeed);
  winthread_test::Host host;
  Counters n;
  std::array<std::unique_ptr<TCustomWinThread>, 4> comps;
  unsigned made = 0;
  for (auto& c : comps) c = MakeComponent(&host, n, kSeed + 1000 * made++);

  int executes = 0;
  for (int op = 0; op < kOps; ++op) {
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", operation " + std::to_string(op));
    auto& c = comps[rng() % comps.size()];
    switch (rng() % 9) {
      case 0:
      case 1:
        c->SetWaitThread(false);
        EXPECT_TRUE(c->Execute());
        ++executes;
        break;
      case 2:
        c->SetWaitThread(true);
        c->SetWaitTimeout(static_cast<int32_t>(1 + rng() % 5));
        c->Execute();
        ++executes;
        break;
      case 3:
        c->Stop(true);
        break;
      case 4:
        c->Stop(false);
        break;
      case 5:
        c->Suspend();
        break;
      case 6:
        c = MakeComponent(&host, n, kSeed + 1000 * made++);  // frees the old one first
        break;
      default:
        platform::App().ProcessMessages();
    }
  }
  for (auto& c : comps) c.reset();
  std::lock_guard lock(winthread::ThreadWindowLock);
  EXPECT_EQ(winthread::ThreadWindowCount, 0);
  EXPECT_LE(n.finished, executes);
  EXPECT_GT(n.synced, 0);
}

}  // namespace
