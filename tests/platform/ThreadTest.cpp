// Threads of the layer: parked start, counted suspension, priority, waits and the cooperative kill.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/KillSwitch.h"
#include "platform/Thread.h"
#include "tests/support/Latch.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::OwnNiceValue;
using testsupport::WaitUntil;

// Sets `flag` when destroyed: shows that a killed thread unwound through its frames.
struct SetOnUnwind {
  // A reference, so the flag must outlive the thread that holds the guard.
  std::atomic<bool>& flag;
  ~SetOnUnwind() { flag = true; }
};

TEST(Thread, RunsOnlyWhenTheSuspendCountFallsToZero) {
  std::atomic<int> runs{0};
  std::atomic<platform::ThreadId> ranOn{};
  platform::Thread t([&] {
    ++runs;
    ranOn = platform::CurrentThreadId();
    return 7;
  });
  ASSERT_TRUE(t.Valid());
  const platform::ThreadId id = t.Id();  // known before the thread runs
  EXPECT_NE(id, platform::CurrentThreadId());
  EXPECT_NE(id, platform::ThreadId());
  // A new thread starts with a count of 1. Suspend and Resume return the count from before the
  // change: 1 on going up to 2, then 2 and 1 on the way down to 0.
  EXPECT_EQ(t.SuspendCount(), 1);
  EXPECT_TRUE(WaitUntil([&] { return t.Parked(); }));
  EXPECT_FALSE(t.HasStarted());
  EXPECT_EQ(t.Suspend(), 1);
  EXPECT_EQ(t.Resume(), 2);  // one level left: still parked
  EXPECT_FALSE(t.HasStarted());
  EXPECT_EQ(t.Resume(), 1);
  // Must hold as soon as Resume returns, with no wait for the worker to be scheduled.
  EXPECT_TRUE(t.HasStarted());
  EXPECT_EQ(t.Wait(), 7);
  EXPECT_TRUE(t.Ended());
  EXPECT_EQ(t.ExitCode(), 7);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn.load(), id);
  EXPECT_EQ(t.Resume(), 0);    // nothing below 0
  EXPECT_EQ(t.Suspend(), -1);  // an ended thread cannot be suspended
}

TEST(Thread, ThreadLeftParkedNeverRunsItsWork) {
  std::atomic<bool> ran{false};
  {
    platform::Thread t([&] {
      ran = true;
      return 0;
    });
    // Up to 2 and back to 1: the thread is still parked when the block ends.
    t.Suspend();
    EXPECT_EQ(t.Resume(), 2);
  }  // the destructor lets it go and joins it
  EXPECT_FALSE(ran);
}

TEST(Thread, PriorityReadsBackAsSetAndLowersTheOsThread) {
  // -100 is outside the range of nice values, so a body that never ran cannot pass for a real
  // reading.
  std::atomic<int> nice{-100};
  platform::Thread t([&] {
    nice = OwnNiceValue();
    return 0;
  });
  EXPECT_EQ(t.Priority(), 0);
  for (int p : {-15, -2, -1, 0, 1, 2, 15, 7}) {
    t.SetPriority(p);
    EXPECT_EQ(t.Priority(), p);
  }
  // Set while the thread is still parked, so the body already sees the lowered priority when it
  // reads its own value.
  t.SetPriority(-2);  // lowest, which every system allows
  t.Resume();
  t.Wait();
#if defined(_WIN32)
  EXPECT_EQ(nice, -2);  // the thread's own priority
#else
  EXPECT_EQ(nice, 10);
#endif
}

TEST(Thread, KillFromOutsideEndsABlockingWaitAndUnwinds) {
  std::atomic<bool> unwound{false};
  std::atomic<bool> after{false};
  testsupport::Latch sleeping(1);
  platform::Thread t([&] {
    SetOnUnwind guard{unwound};
    sleeping.count_down();
    // Far longer than any test run: only the kill can end this sleep. The latch shows just that
    // the body is running, so the kill may arrive shortly before the sleep begins or during it.
    platform::SleepFor(1h);
    after = true;
    return 5;
  });
  t.Resume();
  sleeping.wait();
  EXPECT_FALSE(t.Killed());
  t.Kill();
  EXPECT_TRUE(t.Killed());
  EXPECT_EQ(t.Wait(), 0);  // a killed thread ends with exit code 0
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(after);
}

TEST(Thread, KillByTheThreadOnItselfEndsItsRunOnTheSpot) {
  std::atomic<bool> after{false};
  std::atomic<bool> threw{false};
  // The body needs the thread object it belongs to, so it goes through a pointer that is set
  // before Resume lets it run.
  platform::Thread* self = nullptr;
  platform::Thread t([&] {
    try {
      self->Kill();
    } catch (const platform::ThreadKilled&) {
      threw = true;
      // Rethrown because the exception is what ends the run; swallowed here, the body would go on
      // to set `after` and return 3.
      throw;
    }
    after = true;
    return 3;
  });
  self = &t;
  t.Resume();
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_TRUE(threw);
  EXPECT_FALSE(after);
}

TEST(Thread, KilledBeforeItRanNeverRunsItsWork) {
  std::atomic<bool> ran{false};
  platform::Thread t([&] {
    ran = true;
    return 1;
  });
  t.Kill();
  // The kill came while the thread was parked. Once resumed it ends without entering the body,
  // hence exit code 0 and not 1.
  t.Resume();
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_FALSE(ran);
}

TEST(Thread, SuspendedRunningThreadParksAtItsNextSuspensionPoint) {
  // Holds the body back until Suspend has been called, so that it cannot slip past the suspension
  // point first.
  testsupport::Latch suspended(1);
  std::atomic<bool> passed{false};
  platform::Thread t([&] {
    suspended.wait();
    platform::SuspendPoint();
    passed = true;
    return 0;
  });
  t.Resume();
  // Returns the old count, 0, without waiting for the thread to stop; it parks only on reaching
  // SuspendPoint.
  EXPECT_EQ(t.Suspend(), 0);
  suspended.count_down();
  ASSERT_TRUE(WaitUntil([&] { return t.Parked(); }));
  EXPECT_FALSE(passed);
  EXPECT_EQ(t.Resume(), 1);
  t.Wait();
  EXPECT_TRUE(passed);
}

TEST(Thread, DestroyingARunningThreadKillsAndJoinsIt) {
  std::atomic<bool> unwound{false};
  testsupport::Latch started(1);
  {
    platform::Thread t([&] {
      SetOnUnwind guard{unwound};
      started.count_down();
      // The loop has no exit of its own: only the kill thrown out of SleepFor ends it.
      for (;;) platform::SleepFor(10ms);
      return 0;
    });
    t.Resume();
    started.wait();
  }
  EXPECT_TRUE(unwound);  // the destructor returned only after the thread had ended
}

TEST(Thread, EndedOnlyOnceTheRunIsOver) {
  // Keeps the body from finishing, so the check that the thread has not ended cannot race with its
  // end.
  testsupport::Latch go(1);
  platform::Thread t([&] {
    go.wait();
    return 0;
  });
  ASSERT_NE(t.EndFd(), platform::kNoWaitHandle);
  t.Resume();
  EXPECT_FALSE(t.Ended());
  go.count_down();
  t.Wait();
  EXPECT_TRUE(t.Ended());
}

}  // namespace
