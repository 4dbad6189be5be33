#pragma once
// The one owner of a file descriptor: it closes the descriptor when it goes,
// and nothing else closes it.
#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  // The descriptor, still owned; -1 when none.
  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and takes `fd`. What the close
  // reports is not looked at: the descriptor is gone either way.
  void Reset(int fd = -1) noexcept;
  // Closes the descriptor held now. On success returns 0. On failure returns
  // the system's error code; the descriptor is gone then too (Linux frees it
  // whatever close reports, so a close is never repeated).
  int Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace platform
