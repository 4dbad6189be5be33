// The thread component: start, wait with a time-out, stop politely or at once,
// restart, and destruction while a worker runs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/Application.h"
#include "platform/MainThreadQueue.h"
#include "platform/Thread.h"
#include "tests/support/Latch.h"
#include "tests/support/Settle.h"
#include "tests/support/TestSupport.h"
#include "tests/winthread/Recorder.h"
#include "winthread/WinThread.h"

namespace {

using namespace std::chrono_literals;
using testsupport::OwnNiceValue;
using testsupport::WaitUntil;
using winthread::TCustomWinThread;
using winthread_test::Host;
using winthread_test::Recorder;
using winthread_test::SetOnUnwind;
using Log = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

class CustomWinThread : public ::testing::Test {
 protected:
  void SetUp() override { platform::App().Initialize(); }
  void TearDown() override { platform::App().Initialize(); }

  // Handlers of `c` that record into rec_; OnExecute runs `work` after recording.
  void Record(TCustomWinThread& c, std::function<void()> work = {}) {
    c.SetOnExecute(rec_.Handler("execute", &c, std::move(work)));
    c.SetOnException(rec_.Handler("exception", &c));
    c.SetOnFinish(rec_.Handler("finish", &c));
  }
  // Serves the GUI loop until the current worker's thread has ended.
  static void WaitForRun(TCustomWinThread& c) { c.Thread().WaitFor(); }

  Host host_;
  Recorder rec_;
};

TEST_F(CustomWinThread, ExecuteWithoutWaitStartsTheWorkOnAFreshThreadAndReturns) {
  auto* c = new TCustomWinThread(&host_);
  EXPECT_EQ(c->Owner(), &host_);
  testsupport::Latch release(1);
  std::thread::id workerId;
  Record(*c, [&] {
    workerId = std::this_thread::get_id();
    release.wait();
  });
  const winthread::TEventWinThread* first = &c->Thread();
  EXPECT_FALSE(c->Running());
  EXPECT_TRUE(c->Suspended());
  EXPECT_TRUE(c->Execute());
  EXPECT_NE(&c->Thread(), first);  // replaced before the run
  EXPECT_TRUE(c->Running());
  EXPECT_FALSE(c->Suspended());
  release.count_down();
  WaitForRun(*c);
  EXPECT_FALSE(c->Running());
  EXPECT_NE(workerId, std::this_thread::get_id());
  EXPECT_EQ(rec_.Log(), (Log{"execute@worker", "finish@main"}));
}

// A worker that asks about its state while the main thread replaces the
// thread object (a new Execute) sees its own, running object throughout.
TEST_F(CustomWinThread, WorkerReadsItsOwnStateWhileTheObjectIsReplaced) {
  auto* c = new TCustomWinThread(&host_);
  std::atomic<int> runs{0};
  std::atomic<bool> sawOther{false};
  testsupport::Latch firstStarted(1);
  Record(*c, [&] {
    if (++runs > 1) return;
    firstStarted.count_down();
    for (;;) {  // until killed; between kill points it reads on for a while, so also while being replaced
      for (const auto until = Clock::now() + 2ms; Clock::now() < until;)
        if (!c->Running() || c->Suspended()) sawOther = true;
      platform::SleepFor(0ms);
    }
  });
  c->Execute();
  firstStarted.wait();
  c->Execute();  // kills the first worker and replaces its object while it reads
  WaitForRun(*c);
  EXPECT_FALSE(sawOther);
  EXPECT_EQ(runs, 2);
}

TEST_F(CustomWinThread, ExecuteDuringARunKillsTheEarlierWorkerWithoutItsFinish) {
  auto* c = new TCustomWinThread(&host_);
  std::atomic<int> runs{0};
  std::atomic<bool> firstUnwound{false};
  testsupport::Latch firstStarted(1);
  Record(*c, [&] {
    if (++runs == 1) {
      SetOnUnwind guard{firstUnwound};
      firstStarted.count_down();
      for (;;) platform::SleepFor(10ms);
    }
  });
  c->Execute();
  firstStarted.wait();
  c->Execute();
  EXPECT_TRUE(firstUnwound);  // the replacement waited for the killed thread
  WaitForRun(*c);
  EXPECT_EQ(rec_.Log(), (Log{"execute@worker", "execute@worker", "finish@main"}));
}

TEST_F(CustomWinThread, WaitingExecuteServesTheWorkerAndReturnsWhenItEnded) {
  auto* c = new TCustomWinThread(&host_);
  c->SetWaitThread(true);
  int synced = 0;  // main thread only
  Record(*c, [&] {
    for (int i = 0; i < 3; ++i) c->Synchronize([&] { ++synced; });
    throw std::runtime_error("the work fails at its end");
  });
  EXPECT_TRUE(c->Execute());
  EXPECT_EQ(synced, 3);
  EXPECT_FALSE(c->Running());
  EXPECT_EQ(rec_.Log(), (Log{"execute@worker", "exception@main", "finish@main"}));
}

TEST_F(CustomWinThread, WaitTimeoutOnAQuietWorkerKillsItUnlessTheHandlerKeepsIt) {
  struct Case {
    const char* name;
    bool assignHandler, keep;
    bool result, stillRunning;
  };
  for (const Case& k : {Case{"handler keeps it", true, true, true, true},
                        Case{"handler lets it be killed", true, false, false, false},
                        Case{"no handler", false, false, false, false}}) {
    auto c = std::make_unique<TCustomWinThread>(&host_);
    c->SetWaitThread(true);
    c->SetWaitTimeout(50);
    std::atomic<bool> unwound{false};
    int raised = 0;
    c->SetOnExecute([&](platform::TObject*) {
      SetOnUnwind guard{unwound};
      for (;;) platform::SleepFor(1h);
    });
    if (k.assignHandler) {
      c->SetOnWaitTimeoutExpired([&](platform::TObject* sender, bool& terminateThread) {
        EXPECT_EQ(sender, c.get());
        EXPECT_TRUE(terminateThread);
        ++raised;
        terminateThread = !k.keep;
      });
    }
    EXPECT_EQ(c->Execute(), k.result) << k.name;
    EXPECT_EQ(raised, k.assignHandler ? 1 : 0) << k.name;
    EXPECT_EQ(c->Running(), k.stillRunning) << k.name;
    EXPECT_EQ(unwound, !k.stillRunning) << k.name;
    c.reset();  // kills a worker that was kept
    EXPECT_TRUE(unwound) << k.name;
  }
}

TEST_F(CustomWinThread, CallsOfTheWorkerKeepPostponingTheWaitTimeout) {
  auto* c = new TCustomWinThread(&host_);
  c->SetWaitThread(true);
  c->SetWaitTimeout(1000);
  int raised = 0;
  c->SetOnWaitTimeoutExpired([&](platform::TObject*, bool&) { ++raised; });
  const auto start = Clock::now();
  c->SetOnExecute([&](platform::TObject*) {
    while (Clock::now() - start < 2000ms) {  // twice the limit, never quiet for long
      c->Synchronize([] {});
      platform::SleepFor(10ms);
    }
  });
  EXPECT_TRUE(c->Execute());
  EXPECT_GE(Clock::now() - start, 2000ms);
  EXPECT_EQ(raised, 0);
}

TEST_F(CustomWinThread, WaitEndsWhenTheApplicationIsToldToTerminate) {
  auto* c = new TCustomWinThread(&host_);
  c->SetWaitThread(true);
  Record(*c, [&] {
    c->Synchronize([] { platform::App().Terminate(); });
    for (;;) platform::SleepFor(1h);
  });
  EXPECT_TRUE(c->Execute());
  EXPECT_TRUE(c->Running());  // the worker goes on
}

TEST_F(CustomWinThread, PoliteStopLeavesTheWorkerRunningUntilItNotices) {
  auto* c = new TCustomWinThread(&host_);
  std::atomic<bool> noticed{false};
  testsupport::Latch started(1), release(1);
  Record(*c, [&] {
    started.count_down();
    while (!c->Terminated()) platform::SleepFor(1ms);
    noticed = true;
    release.wait();
  });
  c->Execute();
  started.wait();  // told to stop before it ran, it would end without running anything
  EXPECT_FALSE(c->Terminated());
  c->Stop(false);
  EXPECT_TRUE(c->Terminated());
  ASSERT_TRUE(WaitUntil([&] { return noticed.load(); }));
  EXPECT_TRUE(c->Running());
  release.count_down();
  WaitForRun(*c);
  EXPECT_EQ(rec_.Log(), (Log{"execute@worker", "finish@main"}));  // ended by itself, with its finish
}

// Told to stop before its thread even began: the work still runs and is the
// one to notice the stop, and the finish step follows as after any run.
TEST_F(CustomWinThread, PoliteStopBeforeTheWorkerBeganIsLeftToTheWork) {
  testsupport::ScopedScheduleHook late([](platform::SchedulePoint p) {
    if (p == platform::SchedulePoint::ThreadStart) std::this_thread::sleep_for(20ms);
  });
  auto* c = new TCustomWinThread(&host_);
  std::atomic<bool> sawStop{false};
  Record(*c, [&] { sawStop = c->Terminated(); });
  EXPECT_TRUE(c->Execute());
  c->Stop(false);
  WaitForRun(*c);
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(rec_.Log(), (Log{"execute@worker", "finish@main"}));
}

TEST_F(CustomWinThread, ImmediateStopOfAnIdleComponentReplacesTheThreadObject) {
  auto* c = new TCustomWinThread(&host_);
  Record(*c);
  const winthread::TEventWinThread* before = &c->Thread();
  c->Stop(true);
  EXPECT_NE(&c->Thread(), before);
  EXPECT_TRUE(c->Suspended());
  EXPECT_FALSE(c->Running());
  EXPECT_EQ(rec_.Log(), Log{});
  EXPECT_EQ(c->Thread().OnFinish().HandlerName(), "finish");
}

TEST_F(CustomWinThread, PrioritySetBeforeTheFirstRunIsTheWorkersPriority) {
  auto* c = new TCustomWinThread(&host_);
  std::atomic<int> nice{-100};
  c->SetOnExecute([&](platform::TObject*) { nice = OwnNiceValue(); });
  c->SetPriority(winthread::tpLower);
  c->Execute();
  EXPECT_EQ(c->Priority(), winthread::tpLower);
  WaitForRun(*c);
#if defined(_WIN32)
  EXPECT_EQ(nice, winthread::ThreadPriorities[winthread::tpLower]);  // the thread's own priority
#else
  EXPECT_EQ(nice, 5);  // below normal: nice 5
#endif
}

TEST_F(CustomWinThread, SynchronizeWhileTheOwnerIsDestroyedReturnsAtOnce) {
  auto* c = new TCustomWinThread(&host_);
  testsupport::Latch started(1), destroying(1);
  std::atomic<bool> ran{false};
  c->SetOnExecute([&](platform::TObject*) {
    started.count_down();
    destroying.wait();
    c->Synchronize([&] { ran = true; });
  });
  c->Execute();
  started.wait();
  host_.BeginDestroying();
  destroying.count_down();
  c->Thread().Handle()->Wait();  // serves nothing: the call must not wait for the main thread
  EXPECT_FALSE(ran);
}

TEST_F(CustomWinThread, DestroyWhileAWorkerRunsReturnsOnlyAfterItsThreadEnded) {
  struct Case {
    const char* name;
    bool blockedInSynchronize;
  };
  for (const Case& k : {Case{"sleeping", false}, Case{"waiting in Synchronize", true}}) {
    Recorder rec;
    auto* c = new TCustomWinThread(&host_);
    std::atomic<bool> unwound{false}, synced{false};
    testsupport::Latch started(1);
    c->SetOnFinish(rec.Handler("finish", c));
    c->SetOnException(rec.Handler("exception", c));
    c->SetOnExecute([&, c](platform::TObject*) {
      SetOnUnwind guard{unwound};
      started.count_down();
      if (k.blockedInSynchronize) c->Synchronize([&] { synced = true; });
      for (;;) platform::SleepFor(10ms);
    });
    c->Execute();
    started.wait();
    if (k.blockedInSynchronize) {
      ASSERT_TRUE(WaitUntil([] { return platform::MainThreadQueue::Pending(); }));
    }
    delete c;
    EXPECT_TRUE(unwound) << k.name;
    EXPECT_FALSE(synced) << k.name;
    EXPECT_EQ(rec.Log(), Log{}) << k.name;
  }
}

TEST_F(CustomWinThread, WorkerThatStopsItselfAtOnceEndsWithNoFurtherStep) {
  auto* c = new TCustomWinThread(&host_);
  std::atomic<int> runs{0};
  Record(*c, [&] {
    if (++runs == 1) {
      c->Stop(true);
      rec_.Add("after stop");
    }
  });
  c->Execute();
  const winthread::TEventWinThread* killed = &c->Thread();
  c->Thread().Handle()->Wait();
  EXPECT_TRUE(c->Running());  // stays set until the object is replaced
  EXPECT_EQ(&c->Thread(), killed);
  EXPECT_EQ(rec_.Log(), Log{"execute@worker"});

  c->Execute();  // replaces the killed object at once and runs again
  WaitForRun(*c);
  EXPECT_EQ(rec_.Log(), (Log{"execute@worker", "execute@worker", "finish@main"}));
}

// An abort from a handler that runs inside the worker's own call (a progress
// handler that stops the transfer at once): no deadlock, no finish.
TEST_F(CustomWinThread, ImmediateStopFromInsideTheWorkersOwnCall) {
  auto* c = new TCustomWinThread(&host_);
  c->SetWaitThread(true);
  int progress = 0;  // main thread only
  std::atomic<bool> unwound{false};
  std::atomic<int> runs{0};
  Record(*c, [&] {
    if (++runs > 1) return;
    SetOnUnwind guard{unwound};
    for (;;)
      c->Synchronize([&] {
        if (++progress == 3) c->Stop(true);
      });
  });
  EXPECT_TRUE(c->Execute());  // the worker it waited for was replaced
  EXPECT_TRUE(unwound);
  EXPECT_EQ(progress, 3);
  EXPECT_FALSE(c->Running());
  EXPECT_EQ(rec_.Log(), Log{"execute@worker"});
  EXPECT_TRUE(c->Execute());
  EXPECT_EQ(rec_.Log(), (Log{"execute@worker", "execute@worker", "finish@main"}));
}

TEST_F(CustomWinThread, HandlerThatFreesTheComponentEndsTheWait) {
  auto* c = new TCustomWinThread(&host_);
  c->SetWaitThread(true);
  std::atomic<bool> unwound{false};
  c->SetOnExecute([&, c](platform::TObject*) {
    SetOnUnwind guard{unwound};
    c->Synchronize([c] { delete c; });
    rec_.Add("after delete");
  });
  EXPECT_TRUE(c->Execute());
  EXPECT_TRUE(unwound);
  EXPECT_EQ(host_.ComponentCount(), 0);
  EXPECT_EQ(rec_.Log(), Log{});
}

}  // namespace
