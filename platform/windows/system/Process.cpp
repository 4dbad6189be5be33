/*
 * Finds the path of a program by name or of the running one; both functions answer failure with an
 * empty string.
 */
#include "platform/Process.h"

#include "SystemHeaders.h"
#include "platform/ErrorCodes.h"
#include "platform/LastError.h"

namespace platform {

std::string FindProgram(const std::string& name) {
  char found[MAX_PATH];
  const DWORD n = ::SearchPathA(nullptr, name.c_str(), ".exe", sizeof found, found, nullptr);
  // When the buffer is too small, n is the size needed, not a length.
  if (n == 0 || n >= sizeof found) return {};
  const DWORD attrs = ::GetFileAttributesA(found);
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  return std::string(found, n);
}

std::string ExecutablePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A path cut short returns the whole buffer size, so 260 of 260 means another try with 520.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);  // cut short: a longer buffer
  }
}

}  // namespace platform
