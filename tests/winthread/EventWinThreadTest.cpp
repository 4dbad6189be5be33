// The thread object: one run per object, handlers on the right threads, the
// shared thread window, priorities and copies.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <stdexcept>

#include "platform/MainThreadQueue.h"
#include "tests/support/TestSupport.h"
#include "tests/winthread/Recorder.h"
#include "winthread/WinThread.h"

namespace {

using testsupport::WaitUntil;
using winthread::TEventWinThread;
using winthread_test::Host;
using winthread_test::Recorder;
using Log = std::vector<std::string>;

// Drives TEventWinThread directly. Handlers made by the fixture write into a Recorder, so a test
// can compare names, threads and order with an expected log. An object starts suspended: a test
// sets its handlers, calls Resume, then WaitFor on the main thread, which is what lets the
// worker's Synchronize calls and OnFinish run there. The thread window and its count are shared by
// the whole process, so tests compare with a count taken beforehand, or, in the last one, require
// zero at the start.
int32_t WindowCount() {
  std::lock_guard lock(winthread::ThreadWindowLock);
  return winthread::ThreadWindowCount;
}

// The lock covers only the read of the pointer. The result stays usable afterwards because the
// tests create and destroy their thread objects on the calling thread.
platform::MainThreadQueue* Window() {
  std::lock_guard lock(winthread::ThreadWindowLock);
  return winthread::ThreadWindow;
}

class EventWinThread : public ::testing::Test {
 protected:
  // A thread object of `host_` whose three handlers record into `rec_`.
  std::unique_ptr<TEventWinThread> MakeRecorded(std::function<void()> onExecute = {}) {
    auto t = std::make_unique<TEventWinThread>(&host_);
    // The expected sender is the owner, not the thread object; any other sender adds a suffix to
    // the entry and fails the log comparison.
    t->SetOnExecute(rec_.Handler("execute", &host_, std::move(onExecute)));
    t->SetOnException(rec_.Handler("exception", &host_));
    t->SetOnFinish(rec_.Handler("finish", &host_));
    return t;
  }

  // Thread objects are locals of the tests, so they are gone before these two members, whose
  // addresses their handlers hold.
  Host host_;
  Recorder rec_;
};

TEST_F(EventWinThread, DestroyedBeforeItRanCallsNoHandler) {
  const int32_t before = WindowCount();
  auto t = MakeRecorded();
  EXPECT_TRUE(t->Suspended());
  EXPECT_FALSE(t->Running());
  EXPECT_FALSE(t->Terminated());
  ASSERT_NE(t->Handle(), nullptr);
  EXPECT_EQ(WindowCount(), before + 1);
  t.reset();
  EXPECT_EQ(rec_.Log(), Log{});
  EXPECT_EQ(WindowCount(), before);
}

TEST_F(EventWinThread, SuspendedOnceMoreBeforeItRanIsNeverRun) {
  auto t = MakeRecorded();
  // Comes on top of the suspension the object was created with, so a single resume takes the count
  // from 2 to 1, not to 0.
  t->Suspend();
  t.reset();  // its one resume leaves the thread parked: it is let go without running
  EXPECT_EQ(rec_.Log(), Log{});
}

TEST_F(EventWinThread, HandlersRunOnTheirThreadsWithTheOwnerAsSender) {
  struct Case {
    const char* name;
    bool executeThrows, finishThrows, exceptionAssigned;
    Log expected;
  };
  // OnException precedes OnFinish when the work raises, but follows it when OnFinish itself
  // raises. With no OnException assigned the error is dropped and OnFinish still runs.
  const Case cases[] = {
      {"plain run", false, false, true, {"execute@worker", "finish@main"}},
      {"OnExecute raises", true, false, true, {"execute@worker", "exception@main", "finish@main"}},
      {"OnExecute raises, no OnException", true, false, false, {"execute@worker", "finish@main"}},
      {"OnFinish raises", false, true, true, {"execute@worker", "finish@main", "exception@main"}},
  };
  for (const Case& c : cases) {
    // Fresh for each case so that logs do not add up, and declared before the thread object so
    // that it outlives the handlers.
    Recorder rec;
    auto t = std::make_unique<TEventWinThread>(&host_);
    t->SetOnExecute(rec.Handler("execute", &host_, [&] {
      if (c.executeThrows) throw std::runtime_error("work failed");
    }));
    t->SetOnFinish(rec.Handler("finish", &host_, [&] {
      // An int, not a std::exception, so the case passes only if exceptions of other types are
      // caught too.
      if (c.finishThrows) throw 7;
    }));
    if (c.exceptionAssigned) t->SetOnException(rec.Handler("exception", &host_));
    t->Resume();
    EXPECT_EQ(t->WaitFor(), 0) << c.name;
    EXPECT_EQ(rec.Log(), c.expected) << c.name;
    EXPECT_FALSE(t->Running()) << c.name;
  }
}

TEST_F(EventWinThread, WaitForOnTheMainThreadServesAWorkerInSynchronize) {
  // The work needs the object's address, which exists only once MakeRecorded has returned; it is
  // filled in before Resume, so the worker never sees null.
  TEventWinThread* self = nullptr;
  auto t = MakeRecorded([&] {
    // The exception reaches neither the worker nor OnException: the next call still runs and the
    // log has no exception entry.
    self->Synchronize([] { throw std::runtime_error("dropped on the main thread"); });
    self->Synchronize([&] { rec_.Add("sync"); });
    rec_.Add("after");
  });
  self = t.get();
  t->Resume();
  EXPECT_FALSE(t->Suspended());
  EXPECT_EQ(t->WaitFor(), 0);  // nothing else serves the worker's calls here
  EXPECT_EQ(rec_.Log(), (Log{"execute@worker", "sync@main", "after@worker", "finish@main"}));
}

TEST_F(EventWinThread, WhileTheOwnerIsDestroyedNoMethodAndNoHandlerRuns) {
  TEventWinThread* self = nullptr;
  auto t = MakeRecorded([&] { self->Synchronize([&] { rec_.Add("sync"); }); });
  self = t.get();
  t->Resume();
  // Makes sure the worker is already blocked in its call before the owner starts to be destroyed.
  ASSERT_TRUE(WaitUntil([] { return platform::MainThreadQueue::Pending(); }));
  host_.BeginDestroying();
  t.reset();  // its wait skips the waiting call, and OnFinish is not called
  EXPECT_EQ(rec_.Log(), Log{"execute@worker"});
}

TEST_F(EventWinThread, PriorityReadsBackThroughTheTable) {
  auto t = MakeRecorded();
  EXPECT_EQ(t->Priority(), winthread::tpNormal);
  const int32_t system[] = {-15, -2, -1, 0, 1, 2, 15};  // tpIdle .. tpTimeCritical
  for (int p = winthread::tpIdle; p <= winthread::tpTimeCritical; ++p) {
    t->SetPriority(static_cast<winthread::TThreadPriority>(p));
    EXPECT_EQ(t->Priority(), p);
    // Subtracting tpIdle makes the lowest priority index 0, whatever number the enum starts at.
    EXPECT_EQ(t->Handle()->Priority(), system[p - winthread::tpIdle]);
  }
  t->Handle()->SetPriority(7);  // set by someone else, not in the table
  EXPECT_EQ(t->Priority(), winthread::tpNormal);
}

TEST_F(EventWinThread, CloneIsAFreshObjectWithTheSameHandlersAndPriority) {
  auto t = MakeRecorded();
  t->SetPriority(winthread::tpLowest);
  // Sets the flag on the source only, to show below that a clone does not inherit it.
  t->Terminate();
  const int32_t before = WindowCount();
  std::unique_ptr<TEventWinThread> c = t->Clone();
  EXPECT_EQ(WindowCount(), before + 1);
  EXPECT_EQ(c->Owner(), &host_);
  EXPECT_EQ(c->Priority(), winthread::tpLowest);
  EXPECT_EQ(c->OnExecute().HandlerName(), "execute");
  EXPECT_EQ(c->OnException().HandlerName(), "exception");
  EXPECT_EQ(c->OnFinish().HandlerName(), "finish");
  EXPECT_TRUE(c->Suspended());
  EXPECT_FALSE(c->Running());
  EXPECT_FALSE(c->Terminated());
  EXPECT_NE(c->ThreadID(), t->ThreadID());
  c->Resume();
  c->WaitFor();
  EXPECT_EQ(rec_.Log(), (Log{"execute@worker", "finish@main"}));
}

TEST_F(EventWinThread, KillAndReplaceOfAnIdleObjectKillsNothing) {
  std::unique_ptr<TEventWinThread> t = MakeRecorded();
  const TEventWinThread* old = t.get();
  const int32_t before = WindowCount();
  TEventWinThread::KillAndReplace(t);
  EXPECT_NE(t.get(), old);
  EXPECT_TRUE(t->Suspended());
  // One object went and one came, so the count is unchanged. The old pointer above is only
  // compared, never dereferenced.
  EXPECT_EQ(WindowCount(), before);
  EXPECT_EQ(rec_.Log(), Log{});  // the old one ended without running
}

TEST(ThreadWindow, MadeWithTheFirstObjectSharedAndClosedWithTheLast) {
  Host host;
  // Holds only if every earlier test in the process has released its thread objects.
  ASSERT_EQ(WindowCount(), 0);
  ASSERT_EQ(Window(), nullptr);
  auto a = std::make_unique<TEventWinThread>(&host);
  platform::MainThreadQueue* first = Window();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsOpen());
  EXPECT_EQ(WindowCount(), 1);
  auto b = std::make_unique<TEventWinThread>(&host);
  EXPECT_EQ(Window(), first);
  EXPECT_EQ(WindowCount(), 2);
  // Frees the object that caused the window to be made; the window must stay, since its life
  // follows the count and not its first user.
  a.reset();
  EXPECT_EQ(Window(), first);
  b.reset();
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(Window(), nullptr);
  EXPECT_EQ(platform::MainThreadQueue::Fd(), platform::kNoWaitHandle);  // closed

  // Made again for the next object, and calls go through it.
  auto c = std::make_unique<TEventWinThread>(&host);
  EXPECT_EQ(WindowCount(), 1);
  ASSERT_NE(Window(), nullptr);
  EXPECT_NE(platform::MainThreadQueue::Fd(), platform::kNoWaitHandle);
  std::atomic<bool> served{false};
  TEventWinThread* self = c.get();
  c->SetOnExecute([&](platform::TObject*) { self->Synchronize([&] { served = platform::IsMainThread(); }); });
  c->Resume();
  c->WaitFor();
  EXPECT_TRUE(served);
  c.reset();
  EXPECT_EQ(WindowCount(), 0);
}

}  // namespace
