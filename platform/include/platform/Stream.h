#pragma once
// Byte streams in the class library's place: the abstract stream, a growable
// memory stream and a stream on an open file handle.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/Files.h"

namespace platform {

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// "Cannot create file %s": a file could not be created or opened for writing.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class SeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to `count` bytes at the position; returns the count read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the position; returns the count written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position, or -1 when it cannot move.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size();
  // Makes the stream exactly `size` bytes long. Throws EStreamError on failure.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Beginning); }
  // Writes the whole buffer; throws EWriteError when short.
  void WriteBuffer(const void* buffer, int64_t count);
};

// Bytes in memory. Growth is by reallocation in place where the system
// allows, so a large stream never needs twice its size while it grows. A
// large stream takes its pages a few MiB ahead of the writes, in one call
// each time, not one page fault per page written.
class TMemoryStream : public TStream {
 public:
  // The most bytes a memory stream can hold (what the address space allows
  // one block); growing past it fails as running out of memory does.
  static constexpr int64_t kMaxSize =
      static_cast<int64_t>(SIZE_MAX / 2 < INT64_MAX ? SIZE_MAX / 2 : INT64_MAX);

  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return size_; }
  // New bytes read as zero. Throws EStreamError when the memory cannot be had.
  void SetSize(int64_t size) override;
  // Makes room for `capacity` bytes without changing the size; the pages are
  // only taken as they are written. Throws EStreamError when it cannot be had.
  void Reserve(int64_t capacity);
  void Clear();
  const char* Memory() const { return data_; }

  // Writes the whole content into `path`, creating or replacing it. The bytes
  // go into a new file beside it that then takes its name, so a symbolic link
  // or any other file at `path` is replaced, never written through, and a
  // failed save leaves nothing new under that name. A read-only file at
  // `path` is refused. On failure throws EFCreateError (nothing could be
  // created) or EWriteError (writing or naming failed) with the last error set.
  void SaveToFile(const std::string& path) const;

 private:
  void Grow(int64_t needed);
  // Per system: after the block grew or moved, and ahead of the writes.
  void Grown();
  void Populate(int64_t end);
  char* data_ = nullptr;
  int64_t populated_ = 0;  // bytes from data_ on known to be backed by pages
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t pos_ = 0;
};

// The machine's physical memory in bytes; 0 when the system does not say.
int64_t PhysicalMemorySize() noexcept;

// A stream on a file handle it does not own (the class library's handle stream).
class THandleStream : public TStream {
 public:
  explicit THandleStream(FileHandle handle) : handle_(handle) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void SetSize(int64_t size) override;
  FileHandle Handle() const { return handle_; }

 protected:
  FileHandle handle_;
};

}  // namespace platform
