#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LastError.h"

namespace platform {

namespace {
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
  if (fd_ >= 0) {
    SetLastError(EBUSY);
    return false;
  }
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
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      SetErrno();
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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
  if (::close(fd_) != 0 && ok) {
    SetErrno();
    ok = false;
  }
  fd_ = -1;
  return ok;
}

}  // namespace platform
