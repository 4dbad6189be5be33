#include "platform/Paths.h"

namespace platform {

#ifdef _WIN32

char PathDelimiter() {
  return '\\';
}

bool IsPathSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsAbsolutePath(const std::string& path) {
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && IsPathSeparator(path[2]);
  // A path from the root of the current drive ("\x") counts too: it does not
  // depend on the current folder.
  return drive || (!path.empty() && IsPathSeparator(path[0]));
}

#else

char PathDelimiter() {
  return '/';
}

bool IsPathSeparator(char c) {
  return c == '/';
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

#endif

}  // namespace platform
