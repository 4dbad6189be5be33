#pragma once
// File faults without root: the file-system calls of the product go through
// a wrapper that forwards every call to the real one, except the one a test
// breaks (a full disk, a read-only file system, a short write, a failed
// rename or delete).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/FileSystem.h"

namespace testsupport {

// Puts itself in use for its life. Faults touch only names that begin with
// `prefix` (and the descriptors opened on them); set them before the code
// under test runs. The counters may be read while it runs.
class FileFaults final : public platform::FileSystemWrapper {
 public:
  explicit FileFaults(std::string prefix);
  ~FileFaults() override;

  std::atomic<int> openForWriteError{0};  // opening for writing fails: kErrorWriteProtected, ...
  std::atomic<int> removeError{0};
  std::atomic<int> renameError{0};
  std::atomic<int64_t> spaceLeft{-1};   // a write beyond this many bytes fails (kErrorDiskFull); -1: no limit
  std::atomic<size_t> mostPerWrite{0};  // a write takes at most this many bytes; 0: all it is given

  std::atomic<int64_t> bytesWritten{0};  // by writes on descriptors under the prefix
  std::atomic<int> writesRefused{0};

  int Open(const std::string& path, uint32_t flags, uint32_t permissions) override;
  int Close(int fd) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;

 private:
  bool Covers(const std::string& path) const { return path.compare(0, prefix_.size(), prefix_) == 0; }
  bool Tracked(int fd);

  const std::string prefix_;
  std::mutex lock_;
  std::set<int> fds_;
  platform::ScopedFileSystem use_;
};

}  // namespace testsupport
