#include "platform/Files.h"

#include <io.h>

#include <memory>
#include <thread>

#include "FileResults.h"
#include "SystemHeaders.h"
#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"
#include "threads/WakeHooks.h"

namespace platform {

using detail::Fail;
using detail::Ok;

namespace {

// Runs `io`, a read or write of `h`. A disk file's never waits; a pipe's
// waits until its other end acts, and there a kill or a polite stop cuts it
// short: a kill throws ThreadKilled, a stop fails it with kErrorCancelled.
// CancelSynchronousIo misses a call that has not begun its wait yet, so the
// wake-up repeats it from a helper thread until the call has returned.
template <class Io>
int64_t CancellableIo(FileHandle h, Io io) {
  KillSwitch* ks = CurrentKillSwitch();
  if (ks == nullptr || ::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(h))) != FILE_TYPE_PIPE)
    return io();
  UnwindIfKilled();
  if (ks->Interrupted()) return -int64_t{kErrorCancelled};
  struct Call {
    HANDLE thread = ::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId());
    HANDLE returned = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Call() {
      if (thread != nullptr) ::CloseHandle(thread);
      if (returned != nullptr) ::CloseHandle(returned);
    }
  };
  auto call = std::make_shared<Call>();
  if (call->thread == nullptr || call->returned == nullptr) return io();
  int64_t n;
  {
    // A kill or stop from here on, even before the call begins, is cut into
    // the call; nothing leaves this block before the call has returned, so
    // the helper always learns that it may end.
    detail::ScopedWakeHook hook([call] {
      std::thread([call] {
        do ::CancelSynchronousIo(call->thread);
        while (::WaitForSingleObject(call->returned, 5) == WAIT_TIMEOUT);
      }).detach();
    });
    n = io();
    ::SetEvent(call->returned);
  }
  UnwindIfKilled();
  if (n == -int64_t{kErrorInterrupted} && ks->Interrupted()) return -int64_t{kErrorCancelled};
  return n;
}

}  // namespace

std::string LocalPathOfUrl(const std::string& urlPath) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (urlPath.size() >= 3 && urlPath[0] == '/' && letter(urlPath[1]) && urlPath[2] == ':')
    return urlPath.substr(1);
  return urlPath;
}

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

bool FileRead(FileHandle h, void* buffer, size_t count, size_t& got) {
  got = 0;
  const int64_t n = CancellableIo(h, [&] { return Fs().Read(h, buffer, count); });
  if (!Ok(n)) return false;
  got = static_cast<size_t>(n);
  return true;
}

int64_t detail::WriteOnce(FileHandle h, const void* data, size_t count) {
  return CancellableIo(h, [&] { return Fs().Write(h, data, count); });
}

// A disk file or a pipe never says "try again" here: a write waits inside.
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
