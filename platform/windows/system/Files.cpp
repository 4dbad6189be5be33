#include "platform/Files.h"

#include "FileResults.h"
#include "SystemHeaders.h"
#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"

namespace platform {

using detail::Fail;
using detail::Ok;

bool TextFileWriter::CreateNew(const std::string& path) {
  if (fd_ >= 0) return Fail(kErrorBadHandle);
  const int fd = Fs().Open(path, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, 0666);
  if (!Ok(fd)) return false;
  fd_ = fd;
  return true;
}

FileHandle FileOpenReadWrite(const std::string& path, bool createAlways) {
  // OPEN_ALWAYS, then emptied: CREATE_ALWAYS would refuse a file that carries
  // the hidden or system attribute (an incomplete download may), and a file
  // that is empty already is left alone. A read-only file does not open for
  // writing (access denied).
  const int fd = Fs().Open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenNoFollow, 0666);
  if (!Ok(fd)) return kInvalidFile;
  FileInfo info;
  int r = Fs().Info(fd, info);
  if (r == 0 && createAlways && info.kind == FileKind::Regular && info.size != 0) r = Fs().Truncate(fd, 0);
  if (r < 0) {
    Fs().Close(fd);
    SetLastError(static_cast<uint32_t>(-r));
    return kInvalidFile;
  }
  return fd;
}

FileHandle FileOpenRead(const std::string& path) {
  const int fd = Fs().Open(path, kOpenRead, 0);
  if (!Ok(fd)) return kInvalidFile;
  FileInfo info;
  const int r = Fs().Info(fd, info);
  if (r < 0 || info.kind == FileKind::Folder) {
    Fs().Close(fd);
    SetLastError(r < 0 ? static_cast<uint32_t>(-r) : kErrorAccessDenied);
    return kInvalidFile;
  }
  return fd;
}

// A disk file never keeps a read or a write waiting. A pipe's does until its
// other end acts: no kill reaches into those here.
bool FileRead(FileHandle h, void* buffer, size_t count, size_t& got) {
  got = 0;
  UnwindIfKilled();
  const int64_t n = Fs().Read(h, buffer, count);
  UnwindIfKilled();
  if (!Ok(n)) return false;
  got = static_cast<size_t>(n);
  return true;
}

// A disk file or a pipe never says "try again" here: no write waits.
bool detail::WaitToWriteMore(FileHandle, int64_t result, bool /*wait*/) {
  return Ok(result);
}

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
  return ::SetFileAttributesA(path.c_str(), attributes) != 0;
}

uint32_t GetFileAttributes(const std::string& path) {
  return ::GetFileAttributesA(path.c_str());
}

}  // namespace platform
