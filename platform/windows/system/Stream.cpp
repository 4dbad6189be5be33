// The memory stream's use of pages on Windows; the rest of the streams is in
// common/Stream.cpp.
#include "platform/Stream.h"

#include <cstdint>

#include "SystemHeaders.h"
#include "SystemHooks.h"

namespace platform {

int64_t PhysicalMemorySize() noexcept {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status) || status.ullTotalPhys > static_cast<DWORDLONG>(INT64_MAX)) return 0;
  return static_cast<int64_t>(status.ullTotalPhys);
}

uint32_t detail::ProcessNumber() noexcept {
  return static_cast<uint32_t>(::GetCurrentProcessId());
}

// Nothing to advise: the heap takes its pages as they are written.
void TMemoryStream::Grown() {}

// The heap takes its pages as they are written; nothing to do ahead of the writes.
void TMemoryStream::Populate(int64_t end) {
  populated_ = end;
}

}  // namespace platform
