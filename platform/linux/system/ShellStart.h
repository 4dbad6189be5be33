#pragma once
// Starting a Windows program the way the shell does it here, for the
// backend's own use: the checked installer goes through these and never
// through a native start.
#include <cstdint>
#include <string>

namespace platform {

// Starts the Windows program at `path` with Wine ("wine" on the search path),
// else with the desktop's default action; never as a native program. Results
// as ShellExecute's.
intptr_t StartWindowsProgram(const std::string& path);

// When neither Wine nor the desktop opener is installed, what is missing in
// plain words; empty otherwise.
std::string MissingWindowsProgramRunner();

}  // namespace platform
