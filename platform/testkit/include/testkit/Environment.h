#pragma once
// This process's environment, as tests set it for the code under test and
// for the children they start.
#include <string>

namespace testkit {

// Sets or removes a variable. Not thread-safe: call it before threads that
// read the environment are started.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

}  // namespace testkit
