// The program ends itself (exit code 1) from a handler that a worker's call
// runs on the main thread while that worker waits for it: the process must end
// cleanly, with no crash and no sanitizer report.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Process.h"
#include "platform/Thread.h"
#include "testkit/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/winthread/Recorder.h"
#include "winthread/WinThread.h"

namespace {

constexpr const char* kChildVariable = "UPD_WINTHREAD_EXIT_CHILD";

// What the child process runs: a waiting Execute whose worker's call ends the program.
[[noreturn]] void RunChild() {
  auto* host = new winthread_test::Host;  // left to the process end, as the dialog is
  auto* c = new winthread::TCustomWinThread(host);
  c->SetWaitThread(true);
  c->SetOnExecute([c](platform::TObject*) {
    c->Synchronize([] {
      platform::App().Terminate();
      std::exit(1);
    });
    for (;;) platform::SleepFor(std::chrono::hours(1));
  });
  c->Execute();
  std::exit(2);  // not reached
}

TEST(ExitFromHandler, ProcessEndsWithExitCode1AndNothingElse) {
  if (std::getenv(kChildVariable) != nullptr) RunChild();
  testsupport::TempDir dir;
  testkit::ProcessOptions options;
  options.env[kChildVariable] = "1";
  options.stdoutPath = (dir.path() / "out.txt").string();
  options.stderrPath = (dir.path() / "err.txt").string();
  auto child = testkit::ChildProcess::Start(
      {platform::ExecutablePath(), "--gtest_filter=ExitFromHandler.ProcessEndsWithExitCode1AndNothingElse"},
      options);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(), 1);
  EXPECT_EQ(testsupport::ReadFile(dir.path() / "err.txt"), "");
}

}  // namespace
