#pragma once
// The client of the host launcher (tests/support/host-launcher.py): starts,
// waits for and ends Unix programs from a test that runs under Wine.
#include <chrono>
#include <string>
#include <vector>

#include "testkit/ChildProcess.h"

namespace testkit::host {

// On success returns the launcher's number of the started program. On failure
// (no launcher, no such program) returns -1 with the last error set.
int Start(const std::vector<std::string>& argv, const ProcessOptions& options);
// True with the exit code in `status` once the program ended within `timeout`.
bool WaitFor(int id, std::chrono::milliseconds timeout, int& status);
// Ends the program (SIGTERM, SIGKILL after `grace`); returns its exit code.
int Terminate(int id, std::chrono::milliseconds grace);

}  // namespace testkit::host
