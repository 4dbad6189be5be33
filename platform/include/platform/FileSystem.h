#pragma once
// The file-system calls under the file services (Files.h, Stream.h), behind
// one interface, so that a test can make a single call fail the way a full
// disk, a read-only file system, a short write or a failed rename would, on
// any machine and without root.
//
// The services call through Fs(), which is the system's own calls unless a
// test has put something else in place. A test derives from
// FileSystemWrapper, which forwards every call to the one it wraps, and
// overrides only the call it breaks:
//
//   struct FullDisk : platform::FileSystemWrapper {
//     using FileSystemWrapper::FileSystemWrapper;
//     int64_t Write(int, const void*, size_t) override { return -int64_t{kErrorDiskFull}; }
//   };
//   FullDisk full(platform::Fs());
//   platform::ScopedFileSystem use(full);
//
// Results: 0 or more on success; on failure the negated system error code
// (the codes GetLastError reports; ErrorCodes.h names those callers use). The calls set no
// last error; the services above them do. Every call may come from any
// thread: a wrapper that keeps state guards it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Flags of FileSystem::Open; descriptors are never inherited by child processes.
enum OpenFlag : uint32_t {
  kOpenRead = 1u << 0,
  kOpenWrite = 1u << 1,
  kOpenCreate = 1u << 2,       // create a missing file
  kOpenExclusive = 1u << 3,    // with kOpenCreate: fail when the name is taken, a link included
  kOpenTruncate = 1u << 4,     // empty an existing file
  kOpenNoFollow = 1u << 5,     // fail (kErrorIsLink) when the name is a symbolic link
  kOpenNonBlocking = 1u << 6,  // a pipe does not hold open, read or write: they fail with kErrorWouldBlock
};

enum class FileKind { Regular, Folder, Link, Pipe, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  int64_t size = 0;
  uint32_t permissions = 0;  // the permission bits (07777)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // On success returns a descriptor; `permissions` are those of a file it creates.
  virtual int Open(const std::string& path, uint32_t flags, uint32_t permissions) = 0;
  // The descriptor is gone afterwards, also on failure.
  virtual int Close(int fd) = 0;
  // On success returns the count read, 0 at the end.
  virtual int64_t Read(int fd, void* buffer, size_t count) = 0;
  // On success returns the count written, which may be less than `count`.
  virtual int64_t Write(int fd, const void* buffer, size_t count) = 0;
  // whence: 0 from the start, 1 from the position, 2 from the end. On success
  // returns the new position.
  virtual int64_t Seek(int fd, int64_t offset, int whence) = 0;
  virtual int Truncate(int fd, int64_t size) = 0;
  // Everything written reaches the disk (a full disk may only show here).
  virtual int Sync(int fd) = 0;
  virtual int Info(int fd, FileInfo& info) = 0;
  // With followLink false a symbolic link describes itself.
  virtual int InfoOf(const std::string& path, bool followLink, FileInfo& info) = 0;
  // Removes the name; a symbolic link goes, never what it points to. A folder is never removed.
  virtual int Remove(const std::string& path) = 0;
  // Gives `from` the name `to`, replacing what `to` names (a link is replaced, not followed).
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int SetPermissions(const std::string& path, uint32_t permissions) = 0;
  // An extended attribute of the file: kErrorNotSupported where the file system keeps none.
  virtual int SetTag(const std::string& path, const std::string& name, const std::string& value) = 0;
  // On success returns the value's length with `value` set.
  virtual int GetTag(const std::string& path, const std::string& name, std::string& value) = 0;
};

// Forwards every call to `target`; derive and override the calls to break.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}
  FileSystem& Target() const { return target_; }

  int Open(const std::string& path, uint32_t flags, uint32_t permissions) override {
    return target_.Open(path, flags, permissions);
  }
  int Close(int fd) override { return target_.Close(fd); }
  int64_t Read(int fd, void* buffer, size_t count) override { return target_.Read(fd, buffer, count); }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    return target_.Write(fd, buffer, count);
  }
  int64_t Seek(int fd, int64_t offset, int whence) override { return target_.Seek(fd, offset, whence); }
  int Truncate(int fd, int64_t size) override { return target_.Truncate(fd, size); }
  int Sync(int fd) override { return target_.Sync(fd); }
  int Info(int fd, FileInfo& info) override { return target_.Info(fd, info); }
  int InfoOf(const std::string& path, bool followLink, FileInfo& info) override {
    return target_.InfoOf(path, followLink, info);
  }
  int Remove(const std::string& path) override { return target_.Remove(path); }
  int Rename(const std::string& from, const std::string& to) override { return target_.Rename(from, to); }
  int SetPermissions(const std::string& path, uint32_t permissions) override {
    return target_.SetPermissions(path, permissions);
  }
  int SetTag(const std::string& path, const std::string& name, const std::string& value) override {
    return target_.SetTag(path, name, value);
  }
  int GetTag(const std::string& path, const std::string& name, std::string& value) override {
    return target_.GetTag(path, name, value);
  }

 private:
  FileSystem& target_;
};

// The one in use: the system's own unless a test put another in place.
FileSystem& Fs() noexcept;

// Puts `fs` in use for its life and the earlier one back afterwards. Made and
// ended while no other thread uses the file services.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace platform
