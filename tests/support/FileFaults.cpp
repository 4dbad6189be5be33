/*
 * Injects failures into file calls by path prefix. Open remembers the descriptors of covered
 * paths, so that Write, which sees no path, can tell whether its limits apply. An injected error
 * is returned as its negated code, and the real call is then not made.
 */
#include "tests/support/FileFaults.h"

#include "platform/ErrorCodes.h"

namespace testsupport {

// use_ is the last member, so the wrapper goes into use after its lock and set exist, and out of
// use before they are destroyed.
FileFaults::FileFaults(std::string prefix)
    : platform::FileSystemWrapper(platform::Fs()), prefix_(std::move(prefix)), use_(*this) {}

FileFaults::~FileFaults() = default;

bool FileFaults::Tracked(int fd) {
  std::lock_guard<std::mutex> guard(lock_);
  return fds_.count(fd) != 0;
}

int FileFaults::Open(const std::string& path, uint32_t flags, uint32_t permissions) {
  if (!Covers(path)) return Target().Open(path, flags, permissions);
  if ((flags & platform::kOpenWrite) != 0 && openForWriteError != 0) return -openForWriteError;
  const int fd = Target().Open(path, flags, permissions);
  if (fd >= 0) {
    std::lock_guard<std::mutex> guard(lock_);
    fds_.insert(fd);
  }
  return fd;
}

int FileFaults::Close(int fd) {
  {
    // Forgotten before the real close: afterwards another thread's Open could get the same number,
    // and its entry would be erased.
    std::lock_guard<std::mutex> guard(lock_);
    fds_.erase(fd);
  }
  return Target().Close(fd);
}

int64_t FileFaults::Write(int fd, const void* buffer, size_t count) {
  if (!Tracked(fd)) return Target().Write(fd, buffer, count);
  // The per-write cap comes first, then the space. With spaceLeft 10 and 7 bytes written, a write
  // of 5 puts down 3, and the next is refused.
  if (const size_t most = mostPerWrite; most != 0 && count > most) count = most;
  if (const int64_t left = spaceLeft; left >= 0) {
    const int64_t room = left - bytesWritten;
    if (room <= 0) {
      ++writesRefused;
      return -int64_t{platform::kErrorDiskFull};
    }
    if (static_cast<int64_t>(count) > room)
      count = static_cast<size_t>(room);  // a disk fills part of a write
  }
  const int64_t n = Target().Write(fd, buffer, count);
  if (n > 0) bytesWritten += n;
  return n;
}

int FileFaults::Remove(const std::string& path) {
  if (Covers(path) && removeError != 0) return -removeError;
  return Target().Remove(path);
}

int FileFaults::Rename(const std::string& from, const std::string& to) {
  if ((Covers(from) || Covers(to)) && renameError != 0) return -renameError;
  return Target().Rename(from, to);
}

}  // namespace testsupport
