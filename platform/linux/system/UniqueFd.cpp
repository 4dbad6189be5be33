/*
 * Replaces or closes an owned descriptor; a reset to the number already held leaves it open.
 */
#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void UniqueFd::Reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) (void)Close();
  fd_ = fd;
}

int UniqueFd::Close() noexcept {
  const int fd = Release();
  if (fd < 0 || ::close(fd) == 0) return 0;
  return errno;
}

}  // namespace platform
