// The file functions that only go through the file system (FileSystem.h),
// the same on every backend; opening, reading and attributes are the
// backends' own.
#include "platform/Files.h"

#include "FileResults.h"
#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"

namespace platform {

using detail::Fail;
using detail::Ok;

bool IsLocalFileHost(std::string_view host) {
  if (host.empty()) return true;
  constexpr std::string_view kLocal = "localhost";
  if (host.size() != kLocal.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i] >= 'A' && host[i] <= 'Z' ? static_cast<char>(host[i] - 'A' + 'a') : host[i];
    if (c != kLocal[i]) return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  // The name itself is looked at: a symbolic link is present even when it
  // leads nowhere, so that it is deleted before a file is made in its place.
  FileInfo info;
  if (!Ok(Fs().InfoOf(path, false, info))) return false;
  return info.kind != FileKind::Folder;
}

bool DeleteFile(const std::string& path) {
  return Ok(Fs().Remove(path));
}

namespace {

// The system's text for an error, without the line break Windows ends it with.
std::string ErrorText(int64_t negated) {
  std::string text = SystemErrorText(static_cast<uint32_t>(-negated));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t limit, std::string& text, std::string& why) {
  text.clear();
  FileInfo info;
  int result = Fs().InfoOf(path, true, info);
  if (result == 0 && info.kind == FileKind::Folder) {
    why = "Is a directory";  // as Linux says it, on every system
    return false;
  }
  // Not blocking: a pipe put in the file's place between the two looks must not hold the open.
  const int fd = result < 0 ? result : Fs().Open(path, kOpenRead | kOpenNonBlocking, 0);
  if (fd < 0) {
    why = ErrorText(fd);
    return false;
  }
  result = Fs().Info(fd, info);
  if (result == 0 && info.kind != FileKind::Regular) {
    why = info.kind == FileKind::Folder ? "Is a directory" : "not a regular file";
    result = -1;
  } else if (result < 0) {
    why = ErrorText(result);
  }
  char block[16 * 1024];
  while (result >= 0) {
    const int64_t n = Fs().Read(fd, block, sizeof block);
    if (n < 0) {
      why = ErrorText(n);
      result = -1;
    } else if (n == 0) {
      break;
    } else if (text.size() + static_cast<size_t>(n) > limit) {
      why = "larger than " + std::to_string(limit) + " bytes";
      result = -1;
    } else {
      text.append(block, static_cast<size_t>(n));
    }
  }
  Fs().Close(fd);
  if (result < 0) text.clear();
  return result >= 0;
}

TextFileWriter::~TextFileWriter() {
  if (fd_ >= 0) Fs().Close(fd_);
}

bool TextFileWriter::WriteAll(std::string_view data) {
  if (fd_ < 0) return Fail(kErrorBadHandle);
  return FileWrite(fd_, data.data(), data.size()) == data.size();
}

bool TextFileWriter::WriteLine(std::string_view line) {
  return WriteAll(line) && WriteAll("\r\n");
}

bool TextFileWriter::Close() {
  if (fd_ < 0) return Fail(kErrorBadHandle);
  // A full disk may only show at flush time, so both must succeed.
  bool ok = Ok(Fs().Sync(fd_));
  const int closed = Fs().Close(fd_);
  fd_ = -1;
  return Ok(closed) && ok;
}

bool FileClose(FileHandle h) {
  return Ok(Fs().Close(h));
}

int64_t FileSizeOf(FileHandle h) {
  FileInfo info;
  if (!Ok(Fs().Info(h, info))) return -1;
  return info.size;
}

int64_t FileSeek(FileHandle h, int64_t offset, int whence) {
  const int64_t r = Fs().Seek(h, offset, whence);
  return Ok(r) ? r : -1;
}

size_t FileWrite(FileHandle h, const void* buffer, size_t count, bool wait) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const int64_t n = detail::WriteOnce(h, p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      Fail(kErrorIo);  // a file that takes nothing and reports nothing
      break;
    }
    if (!detail::WaitToWriteMore(h, n, wait)) break;
  }
  return done;
}

bool FileTruncate(FileHandle h, int64_t size) {
  return Ok(Fs().Truncate(h, size));
}

}  // namespace platform
