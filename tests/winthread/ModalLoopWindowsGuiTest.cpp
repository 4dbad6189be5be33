// A worker's call into the main thread is served while a modal message box
// (MessageBoxA) runs the system's own loop: the sent WM_THREADSYNC is
// delivered there. Needs a display under Wine (the test phase gives one).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "tests/support/Latch.h"
#include "tests/support/TestSupport.h"
#include "tests/winthread/Recorder.h"
#include "winthread/WinThread.h"

namespace {

TEST(ModalLoop, ServesAWorkersCallWhileABoxIsOpen) {
  winthread_test::Host host;
  auto* c = new winthread::TCustomWinThread(&host);
  testsupport::Latch boxOpen(1);
  std::atomic<bool> served{false}, boxFound{false};
  c->SetOnExecute([&, c](platform::TObject*) {
    boxOpen.wait();
    c->Synchronize([&] { served = platform::IsMainThread(); });
  });
  c->Execute();

  // Beside the box: once it is up, let the worker call, then answer the box.
  std::thread actor([&] {
    HWND box = nullptr;
    boxFound = testsupport::WaitUntil([&] { return (box = ::FindWindowA("#32770", "Error")) != nullptr; });
    boxOpen.count_down();
    testsupport::WaitUntil([&] { return served.load(); });
    if (box != nullptr) ::PostMessageA(box, WM_COMMAND, IDOK, 0);
  });
  platform::GuiMessageBoxes().Error("ERROR while a worker calls");
  actor.join();
  EXPECT_TRUE(boxFound);
  EXPECT_TRUE(served);
  c->Thread().WaitFor();
}

}  // namespace
