#include "platform/Files.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "FileResults.h"
#include "platform/FileSystem.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"

namespace platform {

using detail::Fail;
using detail::Ok;

namespace {

constexpr const char* kDosAttrib = "user.DOSATTRIB";
constexpr uint32_t kWriteBits = 0222;

// Waits until `fd` is ready for `events`; a kill throws, a polite stop fails
// the wait (ECANCELED).
bool WaitReady(int fd, short events) {
  KillSwitch* ks = CurrentKillSwitch();
  pollfd fds[3] = {{fd, events, 0},
                   {ks != nullptr ? ks->Fd() : -1, POLLIN, 0},
                   {ks != nullptr ? ks->InterruptFd() : -1, POLLIN, 0}};
  UnwindIfKilled();
  if (ks != nullptr && ks->Interrupted()) return Fail(ECANCELED);
  const int r = ::poll(fds, 3, -1);
  UnwindIfKilled();
  if (r < 0 && errno != EINTR) return Fail(errno);
  if (ks != nullptr && ks->Interrupted()) return Fail(ECANCELED);
  return true;
}

}  // namespace

std::string LocalPathOfUrl(const std::string& urlPath) {
  return urlPath;
}

bool TextFileWriter::CreateNew(const std::string& path) {
  if (fd_ >= 0) return Fail(EBUSY);
  const int fd = Fs().Open(path, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, 0666);
  if (!Ok(fd)) return false;
  fd_ = fd;
  return true;
}

FileHandle FileOpenReadWrite(const std::string& path, bool createAlways) {
  // Never through a link, and without waiting for a pipe's reader; writes
  // wait where a kill can reach them (FileWrite).
  const int fd =
      Fs().Open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenNoFollow | kOpenNonBlocking, 0666);
  if (!Ok(fd)) return kInvalidFile;
  FileInfo info;
  int err = Fs().Info(fd, info) < 0 ? EIO : 0;
  // A read-only file is not written, whoever runs the program (root could).
  if (err == 0 && info.kind == FileKind::Regular && (info.permissions & kWriteBits) == 0) err = EACCES;
  // Emptied only now that it is known to be writable. A file that is empty
  // already is left alone: on ext4 a truncation to 0 makes the close write
  // the whole new content out at once.
  if (err == 0 && createAlways && info.kind == FileKind::Regular && info.size != 0) {
    const int r = Fs().Truncate(fd, 0);
    if (r < 0) err = -r;
  }
  if (err != 0) {
    Fs().Close(fd);
    SetLastError(static_cast<uint32_t>(err));
    return kInvalidFile;
  }
  return fd;
}

FileHandle FileOpenRead(const std::string& path) {
  // Non-blocking open so that a pipe without a writer does not hang here;
  // reads block again below, where a kill can reach them.
  const int fd = Fs().Open(path, kOpenRead | kOpenNonBlocking, 0);
  if (!Ok(fd)) return kInvalidFile;
  FileInfo info;
  const int r = Fs().Info(fd, info);
  if (r < 0 || info.kind == FileKind::Folder) {
    Fs().Close(fd);
    SetLastError(r < 0 ? static_cast<uint32_t>(-r) : EISDIR);
    return kInvalidFile;
  }
  return fd;
}

bool FileRead(FileHandle h, void* buffer, size_t count, size_t& got) {
  got = 0;
  for (;;) {
    UnwindIfKilled();
    const int64_t n = Fs().Read(h, buffer, count);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && n != -EAGAIN) return Ok(n);
    if (n == 0) {
      // The end of a file; for a pipe only once a writer has come and gone.
      FileInfo info;
      if (Fs().Info(h, info) != 0 || info.kind != FileKind::Pipe) return true;
    }
    // A pipe with nothing to give: wait for data, the writer's end, a kill or a stop.
    KillSwitch* ks = CurrentKillSwitch();
    if (ks != nullptr && ks->Interrupted()) return Fail(ECANCELED);
    pollfd fds[3] = {{h, POLLIN, 0},
                     {ks != nullptr ? ks->Fd() : -1, POLLIN, 0},
                     {ks != nullptr ? ks->InterruptFd() : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return Fail(errno);
    UnwindIfKilled();
    if ((fds[0].revents & POLLIN) == 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) return true;
  }
}

int64_t detail::WriteOnce(FileHandle h, const void* data, size_t count) {
  return Fs().Write(h, data, count);
}

bool detail::WaitToWriteMore(FileHandle h, int64_t result, bool wait) {
  if (result != -EAGAIN || !wait) return Ok(result);
  // A pipe that is full: wait until it takes more, or for a kill.
  return WaitReady(h, POLLOUT);
}

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
  FileInfo info;
  if (!Ok(Fs().InfoOf(path, false, info))) return false;
  if (info.kind == FileKind::Link) return Fail(ELOOP);  // never the mode of what a link points to
  const uint32_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (info.permissions & ~kWriteBits)
                                                                    : (info.permissions | 0200);
  // The stored set is written while the owner may write the file: without
  // root, a read-only file takes no user attribute.
  if ((info.permissions & 0200) == 0 && !Ok(Fs().SetPermissions(path, info.permissions | 0200))) return false;
  char value[16];
  const int len = std::snprintf(value, sizeof value, "0x%x", attributes);
  const int tagged = Fs().SetTag(path, kDosAttrib, std::string(value, static_cast<size_t>(len)));
  // File systems without user attributes keep only the read-only bit.
  const bool ok = tagged == -ENOTSUP || Ok(tagged);
  return Ok(Fs().SetPermissions(path, ok ? mode : info.permissions)) && ok;
}

uint32_t GetFileAttributes(const std::string& path) {
  FileInfo info;
  if (!Ok(Fs().InfoOf(path, true, info))) return 0xFFFFFFFFu;
  const bool readOnly = (info.permissions & kWriteBits) == 0;
  std::string value;
  uint32_t attrs = FILE_ATTRIBUTE_ARCHIVE;
  if (Fs().GetTag(path, kDosAttrib, value) > 0)
    attrs = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
  // The permission bits are the truth for read-only: they may have been changed since.
  attrs = readOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY);
  if (attrs == 0 && info.kind == FileKind::Folder) attrs = 0x10;
  return attrs;
}

}  // namespace platform
