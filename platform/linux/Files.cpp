/*
 * Works on files through plain Linux descriptors: checks and deletes by path, a writer that makes
 * new text files, functions on a FileHandle, and DOS-style attributes kept in the mode bits and an
 * extended attribute. Functions that report a failure leave its cause in the last error. The text
 * writer sends its data through FileWrite, and the stream classes build on the same functions.
 * Since a read may wait on a pipe, FileRead also watches the thread's KillSwitch.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LastError.h"

namespace platform {

namespace {
// Must run right after the failing call, since a later library call may change errno.
void SetErrno() {
  SetLastError(static_cast<uint32_t>(errno));
}
}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    SetErrno();
    return false;
  }
  // A directory gives false with the last error left as it was; pipes and devices count as files.
  return !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    SetErrno();
    return false;
  }
  return true;
}

TextFileWriter::~TextFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool TextFileWriter::CreateNew(const std::string& path) {
  // An open writer refuses a second file, or the first descriptor would be lost unclosed.
  if (fd_ >= 0) {
    SetLastError(EBUSY);
    return false;
  }
  // O_EXCL makes an existing path fail with EEXIST, so nothing is overwritten.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    SetErrno();
    return false;
  }
  return true;
}

bool TextFileWriter::WriteAll(std::string_view data) {
  if (fd_ < 0) {
    SetLastError(EBADF);
    return false;
  }
  // On a short count FileWrite has already set the last error; empty data succeeds without a
  // write.
  return FileWrite(fd_, data.data(), data.size()) == data.size();
}

bool TextFileWriter::WriteLine(std::string_view line) {
  return WriteAll(line) && WriteAll("\r\n");
}

bool TextFileWriter::Close() {
  if (fd_ < 0) {
    SetLastError(EBADF);
    return false;
  }
  // A full disk may only show at flush time, so both must succeed.
  bool ok = ::fsync(fd_) == 0 || errno == EINVAL;
  if (!ok) SetErrno();
  // The descriptor is closed even after a failed fsync, but then the fsync error is the one
  // reported.
  if (::close(fd_) != 0 && ok) {
    SetErrno();
    ok = false;
  }
  // Forgets the number even on failure, so that the destructor does not close it a second time.
  fd_ = -1;
  return ok;
}

}  // namespace platform

// ---- handles and attributes

#include <poll.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>

#include "platform/KillSwitch.h"

namespace platform {

namespace {
constexpr const char* kDosAttrib = "user.DOSATTRIB";
}

FileHandle FileOpenReadWrite(const std::string& path, bool createAlways) {
  // Both modes create a missing file; without createAlways the content of an existing one stays.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (createAlways ? O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) SetErrno();
  return fd;
}

FileHandle FileOpenRead(const std::string& path) {
  // Non-blocking open so that a pipe without a writer does not hang here;
  // reads block again below, where a kill can reach them.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetErrno();
    return kInvalidFile;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Stores the cause before the close below, which could change errno.
    SetLastError(S_ISDIR(st.st_mode) ? EISDIR : static_cast<uint32_t>(errno));
    ::close(fd);
    return kInvalidFile;
  }
  return fd;
}

bool FileClose(FileHandle h) {
  if (::close(h) != 0) {
    SetErrno();
    return false;
  }
  return true;
}

int64_t FileSizeOf(FileHandle h) {
  struct stat st {};
  if (::fstat(h, &st) != 0) {
    SetErrno();
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

int64_t FileSeek(FileHandle h, int64_t offset, int whence) {
  off_t r = ::lseek(h, static_cast<off_t>(offset),
                    whence == 0   ? SEEK_SET
                    : whence == 1 ? SEEK_CUR
                                  : SEEK_END);
  if (r < 0) {
    SetErrno();
    return -1;
  }
  return static_cast<int64_t>(r);
}

// Returns as soon as some bytes have come, so `got` may be less than `count`; true with `got` at 0
// means the end.
bool FileRead(FileHandle h, void* buffer, size_t count, size_t& got) {
  got = 0;
  KillSwitch* ks = CurrentKillSwitch();
  for (;;) {
    UnwindIfKilled();
    ssize_t n = ::read(h, buffer, count);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      SetErrno();
      return false;
    }
    if (n == 0) {
      // The end of a file; for a pipe only once a writer has come and gone.
      struct stat st {};
      if (::fstat(h, &st) != 0 || !S_ISFIFO(st.st_mode)) return true;
    }
    // A pipe with nothing to give: wait for data, the writer's end, a kill or a stop.
    if (ks != nullptr && ks->Interrupted()) {
      // Tested after the read, so data already in the pipe is handed out before a stop takes
      // effect.
      SetLastError(ECANCELED);
      return false;
    }
    // poll skips entries with a descriptor of -1, so without a KillSwitch just the file is
    // watched.
    pollfd fds[3] = {{h, POLLIN, 0},
                     {ks != nullptr ? ks->Fd() : -1, POLLIN, 0},
                     {ks != nullptr ? ks->InterruptFd() : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
      SetErrno();
      return false;
    }
    UnwindIfKilled();
    // Hang-up with no data left is the end; with POLLIN also set, the loop reads the rest first.
    if ((fds[0].revents & POLLIN) == 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) return true;
  }
}

// Goes on after partial writes; a result below `count` means an error stopped it.
size_t FileWrite(FileHandle h, const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(h, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetErrno();
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

bool FileTruncate(FileHandle h, int64_t size) {
  if (::ftruncate(h, static_cast<off_t>(size)) != 0) {
    SetErrno();
    return false;
  }
  return true;
}

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    SetErrno();
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  // Read-only takes write permission from everyone, 0644 becoming 0444; the way back gives it to
  // the owner alone, 0444 becoming 0644 but 0464 becoming 0664.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (::chmod(path.c_str(), mode) != 0) {
    SetErrno();
    return false;
  }
  char value[16];
  int len = std::snprintf(value, sizeof value, "0x%x", attributes);
  // File systems without user attributes keep only the read-only bit.
  if (::setxattr(path.c_str(), kDosAttrib, value, static_cast<size_t>(len), 0) != 0 && errno != ENOTSUP) {
    SetErrno();
    return false;
  }
  return true;
}

uint32_t GetFileAttributes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    SetErrno();
    return 0xFFFFFFFFu;
  }
  const bool readOnly = (st.st_mode & 0222) == 0;
  char value[32] = {};
  // One byte is held back for the terminator, so `n` is at most 31.
  ssize_t n = ::getxattr(path.c_str(), kDosAttrib, value, sizeof value - 1);
  uint32_t attrs = FILE_ATTRIBUTE_ARCHIVE;
  if (n > 0) {
    value[n] = 0;
    attrs = static_cast<uint32_t>(std::strtoul(value, nullptr, 16));
  }
  // The permission bits are the truth for read-only: they may have been changed since.
  attrs = readOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY);
  if (attrs == 0 && S_ISDIR(st.st_mode)) attrs = 0x10;
  return attrs;
}

}  // namespace platform
