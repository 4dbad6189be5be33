#pragma once
// This program's own file and the programs on the search path.
#include <string>

namespace platform {

// Finds a program on the search path; empty when absent.
std::string FindProgram(const std::string& name);

// The full path of this program's own executable file.
std::string ExecutablePath();

}  // namespace platform
