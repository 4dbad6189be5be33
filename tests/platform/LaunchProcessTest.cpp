// The one way programs are started: arguments reach the child whole, its
// streams, folder, environment and process group are as asked, and a start
// that cannot happen fails with the system's reason.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/Process.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::LaunchOptions;
using platform::LaunchProcess;
using testsupport::ReadFile;
using testsupport::TempDir;

// Waits for the child, starting again when a signal interrupts the wait, and returns its exit
// code, or -1 if it did not exit by itself.
int Reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LaunchProcess, ArgumentsStreamsFolderAndEnvironmentAreAsAsked) {
  TempDir dir;
  LaunchOptions options;
  options.workingDir = dir.str();
  options.stdinPath = dir.Write("in", "from stdin\n");
  options.stdoutPath = (dir.path() / "out").string();
  options.stderrPath = (dir.path() / "err").string();
  options.env["UPD_LAUNCH"] = "set";
  // The argument after the script becomes $0, so "$@" starts at "a b". printf repeats its format
  // for each argument, which makes the empty one visible as <> and shows "$HOME;*" unexpanded. The
  // exit code 3 proves that the script ran to its end.
  const std::string script =
      "printf '<%s>' \"$@\"; echo; read line; echo \"$line\"; pwd; echo \"$UPD_LAUNCH\"; echo oops >&2; exit "
      "3";
  const int pid =
      LaunchProcess("/bin/sh", {"sh", "-c", script, "sh", "a b", "\"quoted\"", "", "$HOME;*"}, options);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Reap(pid), 3);
  // The path is resolved first, since the folder may have been reached through a link while pwd
  // prints the real one.
  EXPECT_EQ(ReadFile(dir.path() / "out"), "<a b><\"quoted\"><><$HOME;*>\nfrom stdin\n" +
                                              std::filesystem::canonical(dir.path()).string() + "\nset\n");
  EXPECT_EQ(ReadFile(dir.path() / "err"), "oops\n");
}

TEST(LaunchProcess, OwnProcessGroupOnlyWhenAsked) {
  TempDir dir;
  for (const bool own : {false, true}) {
    LaunchOptions options;
    options.stdoutPath = (dir.path() / (own ? "own" : "shared")).string();
    options.ownProcessGroup = own;
    // Field 5 of the stat line is the process group, and $$ is the shell's own pid, the one
    // LaunchProcess returned.
    const int pid = LaunchProcess("/bin/sh", {"sh", "-c", "cut -d' ' -f5 /proc/$$/stat"}, options);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Reap(pid), 0);
    const int group = std::stoi(ReadFile(options.stdoutPath));
    // The leader of a new group has a group number equal to its pid; otherwise the child stays in
    // the group of the test.
    EXPECT_EQ(group, own ? pid : static_cast<int>(::getpgrp())) << (own ? "own" : "shared");
  }
}

TEST(LaunchProcess, AStartThatCannotHappenFailsWithTheReason) {
  TempDir dir;
  const std::string notRunnable = dir.Write("plain.txt", "#!/bin/sh\n");  // no execute permission
  struct Case {
    std::string program;
    std::vector<std::string> argv;
    uint32_t error;
  };
  // A folder is refused like a file without execute permission. An empty program name and an empty
  // argument list are both invalid, the latter even for a program that exists.
  const Case cases[] = {
      {(dir.path() / "missing").string(), {"missing"}, ENOENT},
      {notRunnable, {"plain.txt"}, EACCES},
      {dir.str(), {"folder"}, EACCES},
      {"", {"nothing"}, EINVAL},
      {"/bin/true", {}, EINVAL},
  };
  for (const Case& c : cases) {
    platform::SetLastError(0);
    EXPECT_EQ(LaunchProcess(c.program, c.argv), -1) << c.program;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.program;
  }
}

}  // namespace
