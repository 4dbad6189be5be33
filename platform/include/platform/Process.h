#pragma once
// Starting programs, this program's own file and the programs on the search path.
#include <map>
#include <string>
#include <vector>

namespace platform {

// How a started program runs beside us.
struct LaunchOptions {
  std::string workingDir;  // empty: ours
  // Files that become the child's standard input, output and error output
  // (output appended, the file made when missing); empty: ours, shared.
  std::string stdinPath;
  std::string stdoutPath;
  std::string stderrPath;
  std::map<std::string, std::string> env;  // added to (or replacing in) our environment
  // A process group of its own and no signal blocked, so that a terminal's
  // Ctrl+C reaches only us and we decide what becomes of the child.
  bool ownProcessGroup = false;
};

// Starts the program file `program` (a path: the search path is not looked
// at) with the arguments `argv`, argv[0] included, and does not wait for it.
// The arguments reach it whole; no shell ever parses them. On success
// returns the child's process id; the caller reaps the child. On failure
// returns -1 with the last error set (kErrorFileNotFound: no such file,
// kErrorAccessDenied: not runnable, ...).
int LaunchProcess(const std::string& program, const std::vector<std::string>& argv,
                  const LaunchOptions& options = {});

// Finds a program on the search path; empty when absent.
std::string FindProgram(const std::string& name);

// The full path of this program's own executable file.
std::string ExecutablePath();

}  // namespace platform
