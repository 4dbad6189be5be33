// A worker's call into the main thread is served while a modal box runs its
// own loop on a virtual display.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "tests/support/TestSupport.h"
#include "tests/winthread/Recorder.h"
#include "winthread/WinThread.h"

namespace {

TEST(ModalLoop, ServesAWorkersCallWhileABoxIsOpen) {
  testsupport::VirtualDisplay display;
  if (!display.Ok()) GTEST_SKIP() << "Xvfb is not available";
  winthread_test::Host host;
  auto* c = new winthread::TCustomWinThread(&host);
  std::latch boxOpen(1);
  std::atomic<bool> served{false}, boxFound{false};
  c->SetOnExecute([&, c](platform::TObject*) {
    boxOpen.wait();
    c->Synchronize([&] { served = platform::IsMainThread(); });
  });
  c->Execute();

  // Beside the box: once it is on screen, let the worker call, then close the box.
  std::thread actor([&] {
    std::string id;
    boxFound = testsupport::WaitUntil([&] {
      id.clear();
      return testsupport::Run("xdotool search --name '^Error$' 2>/dev/null", &id) == 0 && !id.empty();
    });
    boxOpen.count_down();
    testsupport::WaitUntil([&] { return served.load(); });
    if (!boxFound) return;
    id = id.substr(0, id.find('\n'));
    testsupport::Run("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool key --window " + id +
                     " Return");
  });
  platform::GuiMessageBoxes().Error("ERROR while a worker calls");
  actor.join();
  EXPECT_TRUE(boxFound);
  EXPECT_TRUE(served);
  c->Thread().WaitFor();
}

}  // namespace
