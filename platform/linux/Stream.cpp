#include "platform/Stream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/LastError.h"

namespace platform {

namespace {

// A large block gets transparent huge pages where the system offers them on
// request: filling a fresh block page by page costs a fault per 4 KiB, which
// on virtual machines took longer than the download that filled it. Blocks
// this large are mapped by the allocator on their own, so the advice touches
// no other data.
constexpr uint64_t kHugePage = 2u << 20;
constexpr int64_t kHugeAdviceMin = int64_t{32} << 20;

void AdviseHugePages(char* data, int64_t capacity) {
  if (capacity < kHugeAdviceMin) return;
  const uint64_t start = (reinterpret_cast<uint64_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uint64_t end =
      (reinterpret_cast<uint64_t>(data) + static_cast<uint64_t>(capacity)) & ~(kHugePage - 1);
  // Only advice: without huge pages the block works the same.
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

int64_t TStream::Size() {
  const int64_t pos = Seek(0, SeekOrigin::Current);
  const int64_t end = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Beginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

TMemoryStream::~TMemoryStream() {
  std::free(data_);
}

void TMemoryStream::Grow(int64_t needed) {
  if (needed <= capacity_) return;
  // Geometric growth for small streams; realloc moves large blocks by
  // remapping pages, not by copying them.
  int64_t cap = std::max<int64_t>(needed, capacity_ + capacity_ / 2);
  cap = std::max<int64_t>(cap, 8192);
  if (cap < 0 || static_cast<uint64_t>(cap) > SIZE_MAX / 2)
    throw EStreamError("Out of memory while expanding memory stream");
  void* p = std::realloc(data_, static_cast<size_t>(cap));
  if (p == nullptr) {
    // Retry with exactly what is needed before giving up.
    p = std::realloc(data_, static_cast<size_t>(needed));
    if (p == nullptr) throw EStreamError("Out of memory while expanding memory stream");
    cap = needed;
  }
  data_ = static_cast<char*>(p);
  capacity_ = cap;
  AdviseHugePages(data_, capacity_);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - pos_);
  std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = pos_ + count;
  if (end > capacity_) Grow(end);
  if (pos_ > size_) std::memset(data_ + size_, 0, static_cast<size_t>(pos_ - size_));
  std::memcpy(data_ + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  size_ = std::max(size_, end);
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Beginning ? 0 : origin == SeekOrigin::Current ? pos_ : size_;
  if (base + offset < 0) return -1;
  pos_ = base + offset;
  return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  if (size > capacity_) Grow(size);
  if (size > size_) std::memset(data_ + size_, 0, static_cast<size_t>(size - size_));
  size_ = size;
  if (pos_ > size_) pos_ = size_;
}

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity > capacity_) Grow(capacity);
}

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = pos_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  FileHandle h = FileOpenReadWrite(path, true);
  if (h == kInvalidFile) throw EFCreateError("Cannot create file " + path);
  const size_t n = size_ > 0 ? FileWrite(h, data_, static_cast<size_t>(size_)) : 0;
  const uint32_t writeError = GetLastError();
  const bool closed = FileClose(h);
  if (n != static_cast<size_t>(size_)) {
    SetLastError(writeError);
    throw EWriteError("Stream write error");
  }
  if (!closed) throw EWriteError("Stream write error");
}

int64_t THandleStream::Read(void* buffer, int64_t count) {
  size_t got = 0;
  if (count <= 0 || !FileRead(handle_, buffer, static_cast<size_t>(count), got)) return 0;
  return static_cast<int64_t>(got);
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  return static_cast<int64_t>(FileWrite(handle_, buffer, static_cast<size_t>(count)));
}

int64_t THandleStream::Seek(int64_t offset, SeekOrigin origin) {
  return FileSeek(handle_, offset,
                  origin == SeekOrigin::Beginning ? 0
                  : origin == SeekOrigin::Current ? 1
                                                  : 2);
}

void THandleStream::SetSize(int64_t size) {
  if (!FileTruncate(handle_, size)) throw EStreamError("Stream size error");
}

}  // namespace platform
