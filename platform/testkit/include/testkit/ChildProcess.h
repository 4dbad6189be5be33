#pragma once
// Child processes for tools and test peers (servers, a virtual display, the
// program itself under test). Started with an argument vector, never a shell.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

struct ProcessOptions {
  std::string workingDir;                // empty: the current folder
  std::string stdoutPath = "/dev/null";  // where the child's output goes
  std::string stderrPath = "/dev/null";
  std::map<std::string, std::string> env;  // added to (or replacing in) our environment
};

class ChildProcess {
 public:
  // On success returns the running child. On failure (no such program, ...)
  // returns nullptr with the last error set.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const ProcessOptions& options = {});
  ~ChildProcess();  // terminates a child that still runs, and reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True while the child has not ended (reaps it when it has).
  bool Running();
  // Waits up to `timeout` for the end; true with `status` (ExitStatusOf) when it ended.
  bool WaitFor(std::chrono::milliseconds timeout, int& status);
  // Waits for the end; returns the status (ExitStatusOf).
  int Wait();
  // Asks the child to end (SIGTERM), kills it after `grace`; returns its status.
  int Terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit ChildProcess(int pid, bool onHost = false) : pid_(pid), onHost_(onHost) {}
  int pid_;
  bool onHost_;  // under Wine: a Unix program, `pid_` is the host launcher's number
  bool ended_ = false;
  int status_ = 0;
};

// The exit code of a wait status; 128 + the signal for a child ended by one.
int ExitStatusOf(int waitStatus);

// The test peers (servers, a proxy, openssl) are programs of the host: this
// system on Linux; under Wine the Unix system below it, whose programs start
// through the host launcher (tests/support/host-launcher.py, its port in
// UPD_HOST_LAUNCHER) because Wine gives no handle to wait for them or end
// them. Start() takes a host program by the path these functions give.

// The path of the host program `name`, or "" when the host has none.
std::string FindHostProgram(const std::string& name);
// The path by which a host program reaches our file or folder `path`.
std::string HostPath(const std::string& path);

}  // namespace testkit
