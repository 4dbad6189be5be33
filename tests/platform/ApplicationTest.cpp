// The main thread's waits for a worker: ended, a call arrived, or quiet for the time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/Application.h"
#include "platform/MainThreadQueue.h"
#include "platform/Thread.h"
#include "tests/support/Latch.h"

namespace {

using namespace std::chrono_literals;
using platform::App;
using platform::Application;
using platform::MainThreadQueue;

TEST(Application, MainThreadIsTheThreadThatStartedTheProgram) {
  EXPECT_TRUE(platform::IsMainThread());
  std::atomic<bool> onWorker{true};
  platform::Thread t([&] {
    onWorker = platform::IsMainThread();
    return 0;
  });
  t.Resume();
  t.Wait();
  EXPECT_FALSE(onWorker);
}

TEST(Application, TerminateIsClearedByInitialize) {
  App().Initialize();
  EXPECT_FALSE(App().Terminated());
  App().Terminate();
  EXPECT_TRUE(App().Terminated());
  App().Initialize();
  EXPECT_FALSE(App().Terminated());
}

TEST(Application, WaitForThreadTellsEndCallAndQuiet) {
  MainThreadQueue queue;
  testsupport::Latch quiet(1);
  std::atomic<int> served{0};
  platform::Thread worker([&] {
    quiet.wait();
    auto f = [&] { ++served; };
    MainThreadQueue::Call(f);
    return 0;
  });
  worker.Resume();
  for (auto wake : {Application::WakeOn::Calls, Application::WakeOn::AllInput})
    EXPECT_EQ(App().WaitForThread(worker, 20ms, wake), Application::WaitResult::TimedOut);

  quiet.count_down();
  EXPECT_EQ(App().WaitForThread(worker, std::nullopt, Application::WakeOn::Calls),
            Application::WaitResult::Message);
  EXPECT_EQ(served, 0);  // the wait processes nothing
  EXPECT_TRUE(MainThreadQueue::Pending());
  App().ProcessMessages();
  EXPECT_EQ(served, 1);

  // On Windows the call's message may come in after the call was served;
  // it is processed for nothing. Then the end.
  Application::WaitResult r = Application::WaitResult::Message;
  for (int i = 0; i < 100 && r == Application::WaitResult::Message; ++i) {
    r = App().WaitForThread(worker, std::nullopt, Application::WakeOn::AllInput);
    if (r == Application::WaitResult::Message) App().ProcessMessages();
  }
  EXPECT_EQ(r, Application::WaitResult::Ended);
  EXPECT_EQ(App().WaitForThread(worker, 0ms, Application::WakeOn::Calls), Application::WaitResult::Ended);
}

}  // namespace
