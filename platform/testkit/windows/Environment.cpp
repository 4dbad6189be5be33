#include "testkit/Environment.h"

#include <cstdlib>

#include "SystemHeaders.h"

namespace testkit {

void SetEnv(const std::string& name, const std::string& value) {
  // The process's block for child processes and the system; the C runtime's copy for getenv.
  ::SetEnvironmentVariableA(name.c_str(), value.c_str());
  ::_putenv_s(name.c_str(), value.c_str());
}
void UnsetEnv(const std::string& name) {
  ::SetEnvironmentVariableA(name.c_str(), nullptr);
  ::_putenv_s(name.c_str(), "");
}

}  // namespace testkit
