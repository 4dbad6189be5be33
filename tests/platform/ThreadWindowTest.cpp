// The hidden window of the Windows backend: one message-only window of class
// "TWinThreadWindow" while a queue is open, made on the main thread, and a
// worker's call reaches the main thread through it in any message loop, not
// only in the layer's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "platform/MainThreadQueue.h"
#include "platform/Thread.h"

namespace {

HWND FindThreadWindow(HWND after = nullptr) {
  return ::FindWindowExA(HWND_MESSAGE, after, "TWinThreadWindow", nullptr);
}

TEST(ThreadWindow, OneMessageOnlyWindowOfTheMainThreadWhileAQueueIsOpen) {
  ASSERT_EQ(FindThreadWindow(), nullptr);
  {
    platform::MainThreadQueue first;
    const HWND w = FindThreadWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(::GetWindowThreadProcessId(w, nullptr), ::GetCurrentThreadId());
    EXPECT_FALSE(::IsWindowVisible(w));
    platform::MainThreadQueue second;
    EXPECT_EQ(FindThreadWindow(), w);
    EXPECT_EQ(FindThreadWindow(w), nullptr);  // no second one
  }
  EXPECT_EQ(FindThreadWindow(), nullptr);
  WNDCLASSA wc;
  EXPECT_FALSE(::GetClassInfoA(::GetModuleHandleA(nullptr), "TWinThreadWindow", &wc));  // unregistered too
}

TEST(ThreadWindow, AWorkersCallsAreServedByAPlainMessageLoop) {
  platform::MainThreadQueue queue;
  std::atomic<DWORD> ranOn{0};
  std::atomic<int> calls{0};
  platform::Thread worker([&] {
    auto record = [&] {
      ranOn = ::GetCurrentThreadId();
      ++calls;
    };
    for (int i = 0; i < 50; ++i) platform::MainThreadQueue::Call(record);
    auto quit = [] { ::PostQuitMessage(0); };
    platform::MainThreadQueue::Call(quit);
    return 0;
  });
  worker.Resume();
  MSG msg;
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  worker.Wait();
  EXPECT_EQ(calls, 50);
  EXPECT_EQ(ranOn, ::GetCurrentThreadId());
}

}  // namespace
