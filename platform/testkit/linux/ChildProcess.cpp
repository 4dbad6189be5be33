/*
 * Runs child processes for tests through LaunchProcess and reaps them with waitpid. Start
 * translates the options and wraps the pid; Running and Wait store the result in ended_ and
 * status_, and WaitFor and Terminate build on them. After ended_ is set the pid is no longer used,
 * as it may by then belong to another process.
 */
#include "testkit/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/LastError.h"
#include "platform/Process.h"

namespace testkit {

using platform::FindProgram;
using platform::SetLastError;

// An exit code of 2 gives 2; an end by SIGTERM, signal 15, gives 128 + 15 = 143.
int ExitStatusOf(int waitStatus) {
  if (waitStatus == -1) return -1;
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options) {
  if (argv.empty()) {
    SetLastError(EINVAL);
    return nullptr;
  }
  // Only a bare name is searched for; with a slash argv[0] is taken as a path. The child still
  // gets argv unchanged.
  const std::string program = argv[0].find('/') == std::string::npos ? FindProgram(argv[0]) : argv[0];
  if (program.empty()) {
    SetLastError(ENOENT);
    return nullptr;
  }
  platform::LaunchOptions launch;
  launch.workingDir = options.workingDir;
  launch.stdinPath = "/dev/null";
  launch.stdoutPath = options.stdoutPath;
  launch.stderrPath = options.stderrPath;
  launch.env = options.env;
  launch.ownProcessGroup = true;
  const int pid = platform::LaunchProcess(program, argv, launch);
  if (pid < 0) return nullptr;
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  if (!ended_) Terminate();
}

bool ChildProcess::Running() {
  if (ended_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  // An error from waitpid ends the tracking too, with status -1.
  if (r == pid_ || r < 0) {
    ended_ = true;
    status_ = r < 0 ? -1 : ExitStatusOf(st);
    return false;
  }
  return true;
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The end is noticed by polling: a 12 ms timeout runs out at the check after about 15 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  status = status_;
  return true;
}

int ChildProcess::Wait() {
  if (!ended_) {
    int st = 0;
    pid_t r;
    // A signal handled in this process can break off the wait; only that case is retried.
    do r = ::waitpid(pid_, &st, 0);
    while (r < 0 && errno == EINTR);
    ended_ = true;
    status_ = r < 0 ? -1 : ExitStatusOf(st);
  }
  return status_;
}

int ChildProcess::Terminate(std::chrono::milliseconds grace) {
  if (!Running()) return status_;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // A child that ends within the grace period is reaped here, so SIGKILL goes only to one still
  // unreaped.
  if (WaitFor(grace, status)) return status;
  ::kill(pid_, SIGKILL);
  return Wait();
}

}  // namespace testkit

namespace testkit {

std::string FindHostProgram(const std::string& name) {
  std::string p = FindProgram(name);
  // Servers live in the administrator's folder, which a user's PATH may lack.
  if (p.empty() && name.find('/') == std::string::npos) p = FindProgram("/usr/sbin/" + name);
  return p;
}

// Host programs share our file system here, so the path needs no translation.
std::string HostPath(const std::string& path) {
  return path;
}

}  // namespace testkit
