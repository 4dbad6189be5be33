/*
 * Starts real programs and checks what the parent learns of them: exit code, redirected output,
 * environment, working folder, termination and a failed start. A second test checks the range of
 * the port helper.
 */
#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "testkit/ChildProcess.h"
#include "testkit/LoopbackSocket.h"
#include "tests/support/TestSupport.h"

TEST(ChildProcess, ExitCodesOutputAndTermination) {
  testsupport::TempDir dir;
  testkit::ProcessOptions opt;
  opt.stdoutPath = dir.str() + "/out";
  opt.workingDir = dir.str();
  opt.env["UPD_X"] = "value";
  auto p = testkit::ChildProcess::Start({"sh", "-c", "echo $UPD_X; pwd; exit 7"}, opt);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Wait(), 7);
  // The folder is compared with links resolved, as the temporary path may contain some.
  EXPECT_EQ(testsupport::ReadFile(dir.path() / "out"),
            "value\n" + std::filesystem::canonical(dir.path()).string() + "\n");

  auto sleeper = testkit::ChildProcess::Start({"sleep", "60"});
  ASSERT_NE(sleeper, nullptr);
  EXPECT_TRUE(sleeper->Running());
  // An end by signal is reported as 128 plus its number: SIGTERM is 15, giving 143.
  EXPECT_EQ(sleeper->Terminate(), 128 + 15);

  // A program that cannot be found gives no object, and the reason is left in the last error.
  EXPECT_EQ(testkit::ChildProcess::Start({"no-such-program-xyz"}), nullptr);
  EXPECT_EQ(platform::GetLastError(), 2u);
}

TEST(FreeLoopbackPort, GivesAUsablePort) {
  int port = testkit::FreeLoopbackPort();
  EXPECT_GT(port, 1023);
  EXPECT_LT(port, 65536);
}
