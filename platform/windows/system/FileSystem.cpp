/*
 * Gives the program its file operations over Windows handles, behind an interface that can be
 * swapped at run time. Fs() hands out the current implementation through one atomic pointer, which
 * starts at the Windows one and which ScopedFileSystem replaces for its lifetime. Open wraps a
 * system handle in a C runtime descriptor, and the calls on an open file work from that number.
 * Failures come back as negated error codes, which leaves zero and positive results for success,
 * counts, positions and descriptors.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>

#include "SystemHeaders.h"
#include "platform/ErrorCodes.h"

namespace platform {

namespace {

// Descriptors are the C runtime's over the system's file handles
// (_open_osfhandle), so that callers keep one small number per open file.
HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Must run before another system call that could change the thread's last error.
int Fail() {
  return -static_cast<int>(::GetLastError());
}

constexpr uint32_t kReadOnlyPermissions = 0444;
constexpr uint32_t kWritablePermissions = 0666;

// The directory attribute outranks kindIfPlain. Permissions take one of two values, chosen by the
// read-only attribute alone.
FileInfo InfoFrom(DWORD attributes, uint64_t size, FileKind kindIfPlain) {
  FileInfo info;
  info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : kindIfPlain;
  info.size = static_cast<int64_t>(size);
  info.permissions =
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? kReadOnlyPermissions : kWritablePermissions;
  return info;
}

class WindowsFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, uint32_t flags, uint32_t permissions) override {
    const bool read = (flags & kOpenRead) != 0, write = (flags & kOpenWrite) != 0;
    const bool create = (flags & kOpenCreate) != 0, truncate = (flags & kOpenTruncate) != 0;
    const DWORD a = ::GetFileAttributesA(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
      if ((flags & kOpenNoFollow) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return -int{kErrorIsLink};
      // Windows refuses to write a read-only file; Wine run by root would not.
      if (write && (a & FILE_ATTRIBUTE_READONLY) != 0 && (a & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return -int{kErrorAccessDenied};
    }
    // Exclusive creation fails on an existing file; with plain create the file is opened as it is,
    // or emptied if truncate is set. Without create, a missing file is an error.
    DWORD disposition = OPEN_EXISTING;
    if (create && (flags & kOpenExclusive) != 0)
      disposition = CREATE_NEW;
    else if (create)
      disposition = truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    else if (truncate)
      disposition = TRUNCATE_EXISTING;
    // 0444 has no write bit, so the file is created read-only, while 0644 & 0222 leaves 0200 and
    // gives a normal file. The handle opened by this very call can still write to a new read-only
    // file.
    const DWORD attributes =
        (permissions & 0222) == 0 && create ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    // Not inherited by child processes (no security attributes).
    const HANDLE h =
        ::CreateFileA(path.c_str(), (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0),
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail();
    const int fd =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (write && !read ? _O_WRONLY : 0));
    // The descriptor owns the handle only once it exists, so on failure the handle must be closed
    // here. After success Close ends both.
    if (fd < 0) {
      ::CloseHandle(h);
      return -int{kErrorOutOfMemory};  // the runtime's table of descriptors is full
    }
    return fd;
  }
  int Close(int fd) override { return ::_close(fd) != 0 ? -int{kErrorBadHandle} : 0; }
  int64_t Read(int fd, void* buffer, size_t count) override {
    DWORD got = 0;
    // The system call takes a 32-bit count, and 4 GiB cast to DWORD would be 0. A larger request
    // is cut to 1 GiB, so callers must expect a short count.
    const DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (::ReadFile(HandleOf(fd), buffer, want, &got, nullptr)) return got;
    // The writer of a pipe has gone: its end.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : Fail();
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    DWORD put = 0;
    const DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!::WriteFile(HandleOf(fd), buffer, want, &put, nullptr)) return Fail();
    return put;
  }
  int64_t Seek(int fd, int64_t offset, int whence) override {
    LARGE_INTEGER to, now;
    to.QuadPart = offset;
    // Any whence other than 0 and 1 counts from the end.
    const DWORD method = whence == 0 ? FILE_BEGIN : whence == 1 ? FILE_CURRENT : FILE_END;
    if (!::SetFilePointerEx(HandleOf(fd), to, &now, method)) return Fail();
    return now.QuadPart;
  }
  int Truncate(int fd, int64_t size) override {
    // SetEndOfFile cuts at the position; the position is kept as it was.
    const HANDLE h = HandleOf(fd);
    // A move by zero from the current position reads that position into `at` before the file is
    // moved to its new end.
    LARGE_INTEGER zero{}, at{}, pos;
    pos.QuadPart = size;
    if (!::SetFilePointerEx(h, zero, &at, FILE_CURRENT) || !::SetFilePointerEx(h, pos, nullptr, FILE_BEGIN))
      return Fail();
    // The error is taken now, as restoring the position may overwrite it.
    const int r = ::SetEndOfFile(h) ? 0 : Fail();
    ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    return r;
  }
  int Sync(int fd) override {
    // Pipes and the like cannot be flushed and need not be.
    const HANDLE h = HandleOf(fd);
    if (::GetFileType(h) != FILE_TYPE_DISK) return 0;
    return ::FlushFileBuffers(h) ? 0 : Fail();
  }
  int Info(int fd, FileInfo& info) override {
    const HANDLE h = HandleOf(fd);
    const DWORD type = ::GetFileType(h);
    // Pipes and character devices have no file size to ask for, so they are answered from the
    // handle's type alone.
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
      info = FileInfo{type == FILE_TYPE_PIPE ? FileKind::Pipe : FileKind::Other, 0, kWritablePermissions};
      return 0;
    }
    BY_HANDLE_FILE_INFORMATION fi;
    if (!::GetFileInformationByHandle(h, &fi)) return Fail();
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32:
    // high 1 and low 5 give 4294967301.
    info = InfoFrom(fi.dwFileAttributes, (uint64_t{fi.nFileSizeHigh} << 32) | fi.nFileSizeLow,
                    FileKind::Regular);
    return 0;
  }
  int InfoOf(const std::string& path, bool followLink, FileInfo& info) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return Fail();
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // The data read above describes the link itself. Opening the path without asking for the
    // reparse point reaches its target; zero access is enough to read attributes, and the backup
    // flag lets a directory open.
    if (link && followLink) {
      // What the link leads to.
      const HANDLE h = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h == INVALID_HANDLE_VALUE) return Fail();
      BY_HANDLE_FILE_INFORMATION fi;
      const bool ok = ::GetFileInformationByHandle(h, &fi) != 0;
      // Taken before CloseHandle, which may change the last error.
      const int r = ok ? 0 : Fail();
      ::CloseHandle(h);
      if (!ok) return r;
      info = InfoFrom(fi.dwFileAttributes, (uint64_t{fi.nFileSizeHigh} << 32) | fi.nFileSizeLow,
                      FileKind::Regular);
      return 0;
    }
    info = InfoFrom(data.dwFileAttributes, (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
                    link ? FileKind::Link : FileKind::Regular);
    return 0;
  }
  int Remove(const std::string& path) override { return ::DeleteFileA(path.c_str()) ? 0 : Fail(); }
  // An existing target file is replaced; a move to another volume fails, as the flags do not allow
  // a copy.
  int Rename(const std::string& from, const std::string& to) override {
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : Fail();
  }
  int SetPermissions(const std::string& path, uint32_t permissions) override {
    // Only the read-only attribute stands for permissions here.
    const DWORD a = ::GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Fail();
    const DWORD b =
        (permissions & 0222) == 0 ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD{FILE_ATTRIBUTE_READONLY});
    // When the attribute already fits, nothing is written and the call succeeds.
    return b == a || ::SetFileAttributesA(path.c_str(), b) ? 0 : Fail();
  }
  int SetTag(const std::string&, const std::string&, const std::string&) override {
    return -int{kErrorNotSupported};  // the attributes are the system's own here
  }
  int GetTag(const std::string&, const std::string&, std::string&) override {
    return -int{kErrorNotSupported};
  }
};

WindowsFileSystem g_system;
std::atomic<FileSystem*> g_current{&g_system};

}  // namespace

// Pairs with the release in ScopedFileSystem, so a thread that sees a new pointer also sees the
// object behind it as it was when installed.
FileSystem& Fs() noexcept {
  return *g_current.load(std::memory_order_acquire);
}

// The swap holds for all threads. `fs` must outlive its use, and scopes must end in reverse order,
// as each puts back the pointer it found.
ScopedFileSystem::ScopedFileSystem(FileSystem& fs)
    : previous_(g_current.exchange(&fs, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() {
  g_current.store(previous_, std::memory_order_release);
}

}  // namespace platform
