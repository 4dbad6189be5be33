// The real message boxes on a virtual display, driven with xdotool.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/MessageBox.h"
#include "tests/support/TestSupport.h"

namespace {

class RealBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.Ok()) GTEST_SKIP() << "Xvfb is not available";
  }

  // Waits for a window titled `title`, then sends `keys` to it; runs beside
  // the box, which blocks the test's main thread.
  void ActOn(const std::string& title, const std::string& keys) {
    // Title and keys are captured by value because the thread goes on after ActOn() has returned
    // and its parameters are gone.
    actor_ = std::thread([this, title, keys] {
      std::string id;
      found_ = testsupport::WaitUntil([&] {
        id.clear();
        return testsupport::Run("xdotool search --name '^" + title + "$' 2>/dev/null", &id) == 0 &&
               !id.empty();
      });
      if (!found_) return;
      // The search prints one id per line; only the first match is used.
      id = id.substr(0, id.find('\n'));
      testsupport::Run("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool windowfocus --sync " +
                       id + " 2>/dev/null");
      testsupport::Run("xdotool key --window " + id + " " + keys);
    });
  }
  void TearDown() override {
    // Not joinable when the test has joined the thread itself or never started one.
    if (actor_.joinable()) actor_.join();
  }

  // Declared first, so the display exists before the boxes are made and is destroyed after them.
  testsupport::VirtualDisplay display_;
  std::thread actor_;
  std::atomic<bool> found_{false};
  platform::GuiMessageBoxes boxes_;
};

TEST_F(RealBoxes, ConfirmAnswers) {
  struct Case {
    const char* keys;
    bool consent;
  };
  // Return without any other key is expected to consent, so Yes must be the default answer; Escape
  // must count as No.
  for (const Case& c :
       {Case{"Escape", false}, Case{"alt+n", false}, Case{"alt+y", true}, Case{"Return", true}}) {
    ActOn("Confirm", c.keys);
    EXPECT_EQ(boxes_.Confirm("OPEN File /tmp/x.exe ?\r\nsecond line"), c.consent) << c.keys;
    // The join must come before the next ActOn(): assigning to a thread that is still joinable
    // ends the process. It also settles found_ before it is checked.
    actor_.join();
    EXPECT_TRUE(found_) << "no window titled Confirm";
  }
}

TEST_F(RealBoxes, ErrorBoxClosesWithOk) {
  // The actor has to be started first, since Error() does not return until the box is closed.
  ActOn("Error", "Return");
  boxes_.Error("ERROR Download !");
  actor_.join();
  EXPECT_TRUE(found_) << "no window titled Error";
}

}  // namespace
