// The memory stream's use of pages on Linux; the rest of the streams is in
// common/Stream.cpp.
#include "platform/Stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "SystemHooks.h"

namespace platform {

namespace {

// Streams from this size on ask for large pages and take their pages ahead
// of the writes, kPopulateStep at a time.
constexpr int64_t kPopulateFrom = int64_t{4} << 20;
constexpr int64_t kPopulateStep = int64_t{4} << 20;
// Cleared when the system cannot populate (MADV_POPULATE_WRITE came with Linux 5.14).
std::atomic<bool> g_canPopulate{true};

uintptr_t PageSize() {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
}
uintptr_t RoundDown(uintptr_t a) {
  return a & ~(PageSize() - 1);
}
uintptr_t RoundUp(uintptr_t a) {
  return RoundDown(a + PageSize() - 1);
}

}  // namespace

int64_t PhysicalMemorySize() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0 || pages > INT64_MAX / page) return 0;
  return int64_t{pages} * page;
}

uint32_t detail::ProcessNumber() noexcept {
  return static_cast<uint32_t>(::getpid());
}

void TMemoryStream::Grown() {
  populated_ =
      std::min(populated_, size_);  // a block that moved by copying is backed only as far as it was used
  if (capacity_ >= kPopulateFrom) {
    // Large pages where the system has them: far fewer pages to take and map.
    const uintptr_t from = RoundUp(reinterpret_cast<uintptr_t>(data_));
    const uintptr_t to = RoundDown(reinterpret_cast<uintptr_t>(data_) + static_cast<uintptr_t>(capacity_));
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
}

// A write fault costs a trap per page, which on a virtual machine can cost
// twenty times the copy into the page; one madvise call takes many pages at
// once. Pages are taken at most kPopulateStep beyond what is written.
void TMemoryStream::Populate(int64_t end) {
  if (capacity_ < kPopulateFrom || !g_canPopulate.load(std::memory_order_relaxed)) {
    populated_ = end;
    return;
  }
  const auto base = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t from = RoundDown(base + static_cast<uintptr_t>(populated_));
  // Pages inside the block only (the first one may hold the allocator's header, which is mapped anyway).
  const uintptr_t to = RoundDown(base + static_cast<uintptr_t>(std::min(capacity_, end + kPopulateStep)));
  if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0 &&
      errno == EINVAL)
    g_canPopulate.store(false, std::memory_order_relaxed);
  populated_ = std::max(end, static_cast<int64_t>(to - base));
}

}  // namespace platform
