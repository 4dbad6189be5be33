// The owner of a descriptor closes it exactly once: when it goes, when it
// takes another, or when told to, and never after it gave the descriptor up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/UniqueFd.h"

namespace {

using platform::UniqueFd;

bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int OpenNull() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesWhenItGoesAndNotWhileMovedAlong) {
  const int fd = OpenNull();
  ASSERT_GE(fd, 0);
  {
    UniqueFd first(fd);
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.Get(), -1);
    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.Get(), fd);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFd, TakingAnotherClosesTheOneHeld) {
  const int a = OpenNull(), b = OpenNull();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  UniqueFd owner(a);
  owner.Reset(b);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_TRUE(IsOpen(b));
  owner.Reset(b);  // the same one again: kept open
  EXPECT_TRUE(IsOpen(b));
  owner.Reset();
  EXPECT_FALSE(IsOpen(b));
}

TEST(UniqueFd, ReleasedDescriptorStaysOpen) {
  const int fd = OpenNull();
  ASSERT_GE(fd, 0);
  { EXPECT_EQ(UniqueFd(fd).Release(), fd); }
  EXPECT_TRUE(IsOpen(fd));
  ::close(fd);
}

TEST(UniqueFd, CloseReportsTheSystemsErrorAndLeavesNothingHeld) {
  const int fd = OpenNull();
  ASSERT_GE(fd, 0);
  UniqueFd owner(fd);
  EXPECT_EQ(owner.Close(), 0);
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_FALSE(owner);
  EXPECT_EQ(owner.Close(), 0);  // nothing held: nothing to close

  UniqueFd bogus(1 << 30);  // above any descriptor the system hands out
  EXPECT_EQ(bogus.Close(), EBADF);
  EXPECT_EQ(bogus.Get(), -1);
}

}  // namespace
