// Local files as the component's tests name and read them.
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

uint32_t KeptAttributes(const TempDir& dir, uint32_t set) {
  const std::string probe = dir.Write("attributes.probe", "");
  platform::SetFileAttributes(probe, set);
  const uint32_t kept = platform::GetFileAttributes(probe);
  platform::SetFileAttributes(probe, platform::FILE_ATTRIBUTE_ARCHIVE);
  fs::remove(probe);
  return kept;
}

std::string FileUrl(const std::string& path) {
#if defined(_WIN32)
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  // A drive's path after a third slash; a share's or a device's (//./pipe/...) as it is.
  return (p.rfind("//", 0) == 0 ? "file://" : "file:///") + p;
#else
  return "file://" + path;
#endif
}

}  // namespace testsupport
