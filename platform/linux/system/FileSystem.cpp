/*
 * Carries file operations out as Linux system calls and returns failures as negative errno values,
 * so one number holds either the result or the error. Callers reach the object through Fs(), which
 * follows g_current. That is the system's own object unless a ScopedFileSystem has put another in
 * its place.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/UniqueFd.h"

namespace platform {

namespace {

// Call it straight after the failed call, since another call may change errno.
int Fail() {
  return -errno;
}

// A Link can only come from lstat, as stat and an open descriptor describe the file itself. The
// mask drops the type bits: mode 0100644 gives permissions 0644.
FileInfo InfoFrom(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)    ? FileKind::Regular
              : S_ISDIR(st.st_mode)  ? FileKind::Folder
              : S_ISLNK(st.st_mode)  ? FileKind::Link
              : S_ISFIFO(st.st_mode) ? FileKind::Pipe
                                     : FileKind::Other;
  info.size = static_cast<int64_t>(st.st_size);
  info.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  return info;
}

class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, uint32_t flags, uint32_t permissions) override {
    // Keeps the descriptor from passing to programs that this process starts.
    int f = O_CLOEXEC;
    const bool read = (flags & kOpenRead) != 0, write = (flags & kOpenWrite) != 0;
    // With neither read nor write asked for, the file opens read-only.
    f |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if ((flags & kOpenCreate) != 0) f |= O_CREAT;
    if ((flags & kOpenExclusive) != 0) f |= O_EXCL;
    if ((flags & kOpenTruncate) != 0) f |= O_TRUNC;
    if ((flags & kOpenNoFollow) != 0) f |= O_NOFOLLOW;
    if ((flags & kOpenNonBlocking) != 0) f |= O_NONBLOCK;
    int fd;
    do {
      fd = ::open(path.c_str(), f, static_cast<mode_t>(permissions));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? Fail() : fd;
  }
  int Close(int fd) override {
    // On Linux the descriptor is gone even after EINTR. A second close could hit a file another
    // thread has just opened, so EINTR counts as done.
    const int error = UniqueFd(fd).Close();
    return error != 0 && error != EINTR ? -error : 0;
  }
  // Only a signal's interruption is retried. -EAGAIN goes back to the caller, which FileRead needs
  // to wait where a kill can reach it.
  int64_t Read(int fd, void* buffer, size_t count) override {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, count);
      if (n >= 0) return n;
      if (errno != EINTR) return Fail();
    }
  }
  // May take fewer bytes than `count`; the caller has to send the rest.
  int64_t Write(int fd, const void* buffer, size_t count) override {
    for (;;) {
      const ssize_t n = ::write(fd, buffer, count);
      if (n >= 0) return n;
      if (errno != EINTR) return Fail();
    }
  }
  int64_t Seek(int fd, int64_t offset, int whence) override {
    // 0 counts from the start, 1 from the current position, and any other value from the end.
    const off_t r = ::lseek(fd, static_cast<off_t>(offset),
                            whence == 0   ? SEEK_SET
                            : whence == 1 ? SEEK_CUR
                                          : SEEK_END);
    return r < 0 ? Fail() : static_cast<int64_t>(r);
  }
  int Truncate(int fd, int64_t size) override {
    return ::ftruncate(fd, static_cast<off_t>(size)) != 0 ? Fail() : 0;
  }
  int Sync(int fd) override {
    // Pipes and the like cannot be synced and need not be.
    return ::fsync(fd) != 0 && errno != EINVAL ? Fail() : 0;
  }
  int Info(int fd, FileInfo& info) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail();
    info = InfoFrom(st);
    return 0;
  }
  int InfoOf(const std::string& path, bool followLink, FileInfo& info) override {
    struct stat st {};
    if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return Fail();
    info = InfoFrom(st);
    return 0;
  }
  int Remove(const std::string& path) override { return ::unlink(path.c_str()) != 0 ? Fail() : 0; }
  int Rename(const std::string& from, const std::string& to) override {
    // An existing `to` is replaced in one step; a move to another file system fails with EXDEV.
    return ::rename(from.c_str(), to.c_str()) != 0 ? Fail() : 0;
  }
  int SetPermissions(const std::string& path, uint32_t permissions) override {
    // chmod follows links, which is why SetFileAttributes refuses a link first.
    return ::chmod(path.c_str(), static_cast<mode_t>(permissions)) != 0 ? Fail() : 0;
  }
  int SetTag(const std::string& path, const std::string& name, const std::string& value) override {
    // Flags 0 create the attribute or replace it. The value is stored without a terminating zero.
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0 ? Fail() : 0;
  }
  int GetTag(const std::string& path, const std::string& name, std::string& value) override {
    // A longer value fails with -ERANGE instead of being cut short.
    char buffer[256];
    const ssize_t n = ::getxattr(path.c_str(), name.c_str(), buffer, sizeof buffer);
    if (n < 0) return Fail();
    value.assign(buffer, static_cast<size_t>(n));
    return static_cast<int>(n);
  }
};

PosixFileSystem g_system;
std::atomic<FileSystem*> g_current{&g_system};

}  // namespace

// The acquire pairs with the release in ScopedFileSystem, so a thread that sees a new pointer also
// sees the object behind it complete.
FileSystem& Fs() noexcept {
  return *g_current.load(std::memory_order_acquire);
}

// Keeps the pointer it replaces, so scopes can nest but must end in reverse order. `fs` is not
// owned and must outlive its use.
ScopedFileSystem::ScopedFileSystem(FileSystem& fs)
    : previous_(g_current.exchange(&fs, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() {
  g_current.store(previous_, std::memory_order_release);
}

}  // namespace platform
