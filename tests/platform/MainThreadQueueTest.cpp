// Calls of worker threads into the main thread: served by the GUI loop,
// refused when the queue is closed, released when the caller is killed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/Application.h"
#include "platform/KillSwitch.h"
#include "platform/MainThreadQueue.h"
#include "platform/Thread.h"
#include "tests/support/Latch.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::App;
using platform::Application;
using platform::MainThreadQueue;
using testsupport::WaitUntil;

// Serves calls until the thread has ended (what a main thread waiting for a worker does).
void ServeUntilEnded(const platform::Thread& t) {
  while (App().WaitForThread(t, std::nullopt, Application::WakeOn::Calls) == Application::WaitResult::Message)
    MainThreadQueue::Serve();
}

TEST(MainThreadQueue, WorkerCallRunsOnTheMainThreadInTheGuiLoop) {
  MainThreadQueue queue;  // no display: the loop watches the queue's descriptor alone
  ASSERT_TRUE(queue.IsOpen());
  std::thread::id ranOn;
  std::atomic<bool> done{false};
  bool result = false;
  platform::Thread worker([&] {
    auto record = [&] { ranOn = std::this_thread::get_id(); };
    result = MainThreadQueue::Call(record);
    auto finish = [&] { done = true; };
    MainThreadQueue::Call(finish);
    return 0;
  });
  worker.Resume();
  while (!done) App().HandleMessage();
  worker.Wait();
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainThreadQueue, ExceptionOfACallIsDroppedOnTheMainThread) {
  MainThreadQueue queue;
  std::atomic<int> returned{0};
  platform::Thread worker([&] {
    auto throwsError = [] { throw std::runtime_error("dropped"); };
    auto throwsInt = [] { throw 42; };
    if (MainThreadQueue::Call(throwsError)) ++returned;
    if (MainThreadQueue::Call(throwsInt)) ++returned;
    return 0;
  });
  worker.Resume();
  ServeUntilEnded(worker);
  EXPECT_EQ(returned, 2);
  EXPECT_EQ(worker.ExitCode(), 0);
}

TEST(MainThreadQueue, CallsOfSeveralWorkersAllRunOneAtATimeOnTheMainThread) {
  MainThreadQueue queue;
  int count = 0;  // touched on the main thread only; the thread sanitizer checks that
  constexpr int kWorkers = 3, kCalls = 200;
  std::vector<std::unique_ptr<platform::Thread>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(std::make_unique<platform::Thread>([&] {
      auto add = [&] { ++count; };
      for (int i = 0; i < kCalls; ++i) MainThreadQueue::Call(add);
      return 0;
    }));
  }
  for (auto& w : workers) w->Resume();
  for (auto& w : workers) ServeUntilEnded(*w);
  EXPECT_EQ(count, kWorkers * kCalls);
}

TEST(MainThreadQueue, CallIsRefusedWhenNoQueueIsOpen) {
  std::atomic<bool> ran{false};
  std::optional<bool> result;
  platform::Thread worker([&] {
    auto f = [&] { ran = true; };
    result = MainThreadQueue::Call(f);
    return 0;
  });
  worker.Resume();
  worker.Wait();
  EXPECT_EQ(result, false);
  EXPECT_FALSE(ran);
  EXPECT_EQ(MainThreadQueue::Fd(), platform::kNoWaitHandle);
}

// The queue has one owner; counting its users is the business of whoever
// shares it. A second object neither opens it nor closes it when it goes.
TEST(MainThreadQueue, ASecondObjectNeitherOwnsNorClosesTheQueue) {
  MainThreadQueue owner;
  ASSERT_TRUE(owner.IsOpen());
  const platform::WaitHandle fd = MainThreadQueue::Fd();
  auto second = std::make_unique<MainThreadQueue>();
  EXPECT_FALSE(second->IsOpen());
  second.reset();
  EXPECT_EQ(MainThreadQueue::Fd(), fd);
  std::optional<bool> result;
  platform::Thread worker([&] {
    auto f = [] {};
    result = MainThreadQueue::Call(f);
    return 0;
  });
  worker.Resume();
  ServeUntilEnded(worker);
  EXPECT_EQ(result, true);
}

TEST(MainThreadQueue, ClosingTheQueueReleasesAWaitingCallerWithoutRunningIt) {
  auto queue = std::make_unique<MainThreadQueue>();
  std::atomic<bool> ran{false};
  std::optional<bool> result;
  platform::Thread worker([&] {
    auto f = [&] { ran = true; };
    result = MainThreadQueue::Call(f);
    return 0;
  });
  worker.Resume();
  ASSERT_TRUE(WaitUntil([] { return MainThreadQueue::Pending(); }));
  queue.reset();
  worker.Wait();
  EXPECT_EQ(result, false);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(MainThreadQueue::Pending());
}

TEST(MainThreadQueue, KilledCallerIsReleasedAndItsWaitingCallNeverRuns) {
  MainThreadQueue queue;
  std::atomic<bool> ran{false}, threw{false}, after{false};
  platform::Thread worker([&] {
    auto f = [&] { ran = true; };
    try {
      MainThreadQueue::Call(f);
    } catch (const platform::ThreadKilled&) {
      threw = true;
      throw;
    }
    after = true;
    return 0;
  });
  worker.Resume();
  ASSERT_TRUE(WaitUntil([] { return MainThreadQueue::Pending(); }));
  worker.Kill();
  worker.Wait();  // without serving: the kill alone releases it
  EXPECT_TRUE(threw);
  EXPECT_FALSE(after);
  EXPECT_FALSE(MainThreadQueue::Pending());
  MainThreadQueue::Serve();
  EXPECT_FALSE(ran);
}

// The main thread serves right after the kill, before the killed caller could
// take its call back (a wait for that very thread serves calls, too).
TEST(MainThreadQueue, QueuedCallOfAKilledCallerIsRefusedEvenWhenServedAtOnce) {
  MainThreadQueue queue;
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> ran{false};
    platform::Thread worker([&] {
      auto f = [&] { ran = true; };
      MainThreadQueue::Call(f);
      return 0;
    });
    worker.Resume();
    ASSERT_TRUE(WaitUntil([] { return MainThreadQueue::Pending(); }));
    worker.Kill();
    MainThreadQueue::Serve();
    ServeUntilEnded(worker);
    EXPECT_FALSE(ran) << "round " << i;
    EXPECT_FALSE(MainThreadQueue::Pending());
  }
}

TEST(MainThreadQueue, KilledCallerThrowsBeforeItPosts) {
  MainThreadQueue queue;
  std::atomic<bool> ran{false}, threw{false};
  testsupport::Latch started(1), killed(1);
  platform::Thread worker([&] {
    started.count_down();
    killed.wait();
    auto f = [&] { ran = true; };
    try {
      MainThreadQueue::Call(f);
    } catch (const platform::ThreadKilled&) {
      threw = true;
    }
    return 0;
  });
  worker.Resume();
  started.wait();
  worker.Kill();
  killed.count_down();
  worker.Wait();
  EXPECT_TRUE(threw);
  EXPECT_FALSE(MainThreadQueue::Pending());
  EXPECT_FALSE(ran);
}

// A call that kills and frees its own caller's thread object (an abort from a
// progress handler): the destructor must not wait for a thread that waits for
// this very call; the thread unwinds once the call has returned and is joined then.
TEST(MainThreadQueue, CallThatKillsAndFreesItsCallerDoesNotDeadlock) {
  MainThreadQueue queue;
  std::atomic<bool> unwound{false}, after{false}, endedInside{false};
  struct SetOnUnwind {
    std::atomic<bool>& flag;
    ~SetOnUnwind() { flag = true; }
  };
  std::unique_ptr<platform::Thread> worker;
  worker = std::make_unique<platform::Thread>([&] {
    SetOnUnwind guard{unwound};
    auto abort = [&] {
      worker->Kill();
      endedInside = App().WaitForThread(*worker, std::nullopt, Application::WakeOn::Calls) ==
                    Application::WaitResult::Ended;
      worker.reset();
    };
    MainThreadQueue::Call(abort);
    after = true;
    return 0;
  });
  worker->Resume();
  while (worker) App().HandleMessage();
  EXPECT_TRUE(endedInside);
  EXPECT_TRUE(unwound);  // joined right after the call returned
  EXPECT_FALSE(after);
}

TEST(MainThreadQueue, SuspendedWorkerParksBeforeItsCall) {
  MainThreadQueue queue;
  testsupport::Latch suspended(1);
  std::atomic<bool> ran{false};
  platform::Thread worker([&] {
    suspended.wait();
    auto f = [&] { ran = true; };
    MainThreadQueue::Call(f);
    return 0;
  });
  worker.Resume();
  worker.Suspend();
  suspended.count_down();
  ASSERT_TRUE(WaitUntil([&] { return worker.Parked(); }));
  EXPECT_FALSE(MainThreadQueue::Pending());
  worker.Resume();
  ServeUntilEnded(worker);
  EXPECT_TRUE(ran);
}

// While a call is always waiting (two workers hand a token to each other,
// and each call returns only once the other worker's call is queued), each
// turn of the GUI loop still returns after a bounded stretch, so repaints and
// clicks are served. Without that bound the first turn would last until the
// stream ends.
TEST(MainThreadQueue, StreamOfCallsDoesNotStarveTheGuiLoop) {
  using Clock = std::chrono::steady_clock;
  MainThreadQueue queue;
  const auto limit = Clock::now() + std::chrono::seconds(20);
  std::atomic<bool> stop{false}, streamEnded{false};
  std::atomic<int> token{0};
  int served = 0;  // main thread only
  auto work = [&](int me) {
    auto handler = [&, me] {  // on the main thread
      ++served;
      if (stop || Clock::now() > limit) {
        streamEnded = true;
        return;
      }
      token = 1 - me;
      while (!MainThreadQueue::Pending()) std::this_thread::yield();
    };
    while (!streamEnded) {
      if (token != me) {
        std::this_thread::yield();
        continue;
      }
      token = -1;
      MainThreadQueue::Call(handler);
    }
    return 0;
  };
  platform::Thread first([&] { return work(0); }), second([&] { return work(1); });
  first.Resume();
  second.Resume();
  int turnsDuringStream = 0;
  for (int i = 0; i < 5 && !streamEnded; ++i) {
    App().HandleMessage();
    if (!streamEnded) ++turnsDuringStream;
  }
  const int servedDuringStream = served;
  stop = true;
  ServeUntilEnded(first);
  ServeUntilEnded(second);
  EXPECT_EQ(turnsDuringStream, 5);
  EXPECT_GT(servedDuringStream, 0);
}

}  // namespace
