/*
 * Implements a stream kept in one growing heap block and one that passes its calls on to a file
 * handle. For the memory stream the size, the capacity and the position are separate: Seek may put
 * the position past the size, Read then yields nothing, and Write fills the gap with zeros. Growth
 * goes through Grow, which leaves the old block in place when it runs out of memory. Saving writes
 * a temporary file and renames it, so the target is replaced only once the content is complete.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SystemHooks.h"
#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace platform {

// Found by seeking to the end and back, so the position moves for a moment and no other user may
// work on the stream meanwhile.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, SeekOrigin::Current);
  const int64_t end = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Beginning);
  return end;
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

TMemoryStream::~TMemoryStream() {
  std::free(data_);
}

void TMemoryStream::Grow(int64_t needed) {
  if (needed <= capacity_) return;
  // Geometric growth for small streams; on Linux realloc moves large blocks
  // by remapping pages, not by copying them.
  int64_t cap = std::max<int64_t>(needed, capacity_ + capacity_ / 2);
  // A first write of 10 bytes gets 8192; at capacity 8192 a need of 8193 gets 12288.
  cap = std::max<int64_t>(cap, 8192);
  if (needed > kMaxSize) throw EStreamError("Out of memory while expanding memory stream");
  cap = std::min(cap, kMaxSize);
  // Held in p first: a failed realloc leaves the old block valid, and data_ must still point to it
  // when this throws.
  void* p = std::realloc(data_, static_cast<size_t>(cap));
  if (p == nullptr) {
    // Retry with exactly what is needed before giving up.
    p = std::realloc(data_, static_cast<size_t>(needed));
    if (p == nullptr) throw EStreamError("Out of memory while expanding memory stream");
    cap = needed;
  }
  data_ = static_cast<char*>(p);
  capacity_ = cap;
  Grown();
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
  if (end > populated_) Populate(end);
  // After a seek to 100 in a stream of 10 bytes, bytes 10 to 99 hold whatever the block had, such
  // as data cut off by SetSize, and would become readable.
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
  size_ = capacity_ = pos_ = populated_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  // A read-only file is not replaced, as Windows refuses to write it.
  FileInfo old;
  // 0222 is the write bits of owner, group and others: one of them set is enough for the save to
  // go on.
  if (Fs().InfoOf(path, false, old) == 0 && old.kind == FileKind::Regular && (old.permissions & 0222) == 0) {
    SetLastError(kErrorAccessDenied);
    throw EFCreateError("Cannot create file " + path);
  }
  // The content goes into a new file beside the target, which then takes the
  // target's name: whatever stood there (a link, a file with a second name
  // elsewhere) is replaced, never written through, and a failed save leaves
  // no half-written file under the target's name.
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + ".~" + std::to_string(detail::ProcessNumber()) + "-" + std::to_string(serial.fetch_add(1)) +
           ".tmp";
    fd = Fs().Open(temp, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, 0666);
    // Only a name already taken is worth another serial number; any other result ends the loop.
    if (fd != -int{kErrorFileExists}) break;
  }
  if (fd < 0) {
    SetLastError(static_cast<uint32_t>(-fd));
    throw EFCreateError("Cannot create file " + path);
  }
  const size_t n = size_ > 0 ? FileWrite(fd, data_, static_cast<size_t>(size_)) : 0;
  // Taken before Close so that later calls cannot change it; a failed close counts only when the
  // write went through, so the first error is the one reported.
  uint32_t error = n == static_cast<size_t>(size_) ? 0 : GetLastError();
  const int closed = Fs().Close(fd);
  if (error == 0 && closed < 0) error = static_cast<uint32_t>(-closed);
  if (error == 0) {
    const int renamed = Fs().Rename(temp, path);
    if (renamed == 0) return;
    error = static_cast<uint32_t>(-renamed);
  }
  Fs().Remove(temp);
  SetLastError(error);
  throw EWriteError("Stream write error");
}

int64_t THandleStream::Read(void* buffer, int64_t count) {
  size_t got = 0;
  // A failed read and the end of the file both return 0; a negative count must stop here, as the
  // cast would make it huge.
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
