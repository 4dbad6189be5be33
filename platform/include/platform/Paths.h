#pragma once
// File paths as the system writes them: the delimiter that joins a folder and
// a name, and what ends a folder part.
#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
// A backslash, a slash (the system accepts both) or the colon after a drive.
inline bool EndsFolder(char c) {
  return c == '\\' || c == '/' || c == ':';
}
// "C:\...", "\\server\..." or "\..." (the current drive's root).
inline bool IsAbsolutePath(const std::string& path) {
  return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}
#else
inline constexpr char kPathDelimiter = '/';
inline bool EndsFolder(char c) {
  return c == '/';
}
inline bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}
#endif

}  // namespace platform
