/*
 * Spawns a child with posix_spawn and follows it with waitpid until its status is known. Start
 * builds the argument and environment arrays; Running and Wait reap the child and record ended_
 * and status_, on which the other methods rely. Once ended_ is set the pid is neither waited for
 * nor signalled again, since the system may give the number to another process.
 */
#include "testkit/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/LastError.h"
#include "platform/Process.h"

extern char** environ;

namespace testkit {

using platform::FindProgram;
using platform::SetLastError;

// A child that exits with 3 gives 3; one killed by SIGKILL, signal 9, gives 128 + 9 = 137.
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
  std::string program = argv[0].find('/') == std::string::npos ? FindProgram(argv[0]) : argv[0];
  if (program.empty()) {
    SetLastError(ENOENT);
    return nullptr;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (options.env.count(name) == 0) env_store.push_back(entry);
  }
  for (const auto& [k, v] : options.env) env_store.push_back(k + "=" + v);
  // Pointers are taken only once env_store is complete: a later push_back could move the strings.
  std::vector<char*> envp;
  for (std::string& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child runs these actions in order: the output files open before the folder changes, so a
  // relative path there counts from our folder.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.workingDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so that a terminal's Ctrl+C reaches only us and we stop it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  // An empty mask: the child would otherwise inherit the signals this thread blocks, and SIGTERM
  // might not reach it.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // posix_spawn returns the error number itself rather than through errno.
    SetLastError(static_cast<uint32_t>(rc));
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  if (!ended_) Terminate();
}

bool ChildProcess::Running() {
  if (ended_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  // A failed waitpid also counts as the end, with status -1, so that polling stops.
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
    // The child is checked before the clock, so a zero timeout still notices one that has ended.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  status = status_;
  return true;
}

int ChildProcess::Wait() {
  if (!ended_) {
    int st = 0;
    pid_t r;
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
  if (WaitFor(grace, status)) return status;
  ::kill(pid_, SIGKILL);
  return Wait();
}

}  // namespace testkit
