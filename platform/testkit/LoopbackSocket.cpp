/*
 * Gives blocking-style TCP calls with time-outs on top of non-blocking sockets. Connect, Receive,
 * Send and Accept try the system call first and go to WaitFor only when it would block; there one
 * poll watches the socket, the object's wake eventfd and the thread's kill switch. Interrupt
 * writes to the wake descriptor, which is not drained here, so it keeps cutting later waits short.
 * Failures are reported through the last error.
 */
#include "testkit/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/KillSwitch.h"
#include "platform/LastError.h"

namespace testkit {

using platform::CurrentKillSwitch;
using platform::KillSwitch;
using platform::SetLastError;
using platform::UnwindIfKilled;

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Turns a deadline into poll's timeout, where -1 means no limit. A part of a millisecond is cut
// off: 2.7 ms left gives 2, 0.7 ms gives 0. A deadline already past gives 0, so poll still looks
// once without sleeping.
int RemainingMs(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left > INT_MAX) return -1;
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` shows `events` or `wake` is readable. Returns 1 when ready,
// 0 on time-out (ETIMEDOUT), -1 on interruption (ECANCELED) or failure.
// Throws ThreadKilled once the calling thread is killed.
int WaitFor(int fd, short events, int wake, Clock::time_point deadline) {
  KillSwitch* ks = CurrentKillSwitch();
  for (;;) {
    UnwindIfKilled();
    // Rebuilt on each turn, so that the remaining time is fresh after EINTR and revents starts at
    // 0.
    pollfd p[3] = {{fd, events, 0}, {wake, POLLIN, 0}, {ks != nullptr ? ks->Fd() : -1, POLLIN, 0}};
    int r = ::poll(p, ks != nullptr ? 3 : 2, RemainingMs(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      SetLastError(static_cast<uint32_t>(errno));
      return -1;
    }
    // The kill is tested first, then the interruption, then readiness: a killed thread unwinds
    // even when the socket is ready too.
    if (ks != nullptr && p[2].revents != 0) continue;  // unwinds at the top
    if (p[1].revents != 0) {
      SetLastError(ECANCELED);
      return -1;
    }
    if (r == 0) {
      SetLastError(ETIMEDOUT);
      return 0;
    }
    // Also reached when poll reports only POLLERR or POLLHUP; the caller learns the error from its
    // next socket call.
    return 1;
  }
}

void Signal(int wake) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
}

// The descriptor that cuts the waits of socket `fd` short. Without one a
// wait could never be interrupted: -1 then, with `fd` closed and the last
// error set.
int WakeFor(int fd) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    SetLastError(static_cast<uint32_t>(errno));
    ::close(fd);
  }
  return wake;
}

}  // namespace

std::unique_ptr<LoopbackConnection> LoopbackConnection::Connect(int port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return nullptr;
  }
  const int wake = WakeFor(fd);
  if (wake < 0) return nullptr;
  // From here on the object holds both descriptors, so the early returns below need no close of
  // their own.
  std::unique_ptr<LoopbackConnection> c(new LoopbackConnection(fd, wake));
  sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return c;
  if (errno != EINPROGRESS) {
    SetLastError(static_cast<uint32_t>(errno));
    return nullptr;
  }
  if (WaitFor(fd, POLLOUT, wake, Clock::now() + timeout) != 1) return nullptr;
  // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded, for example
  // ECONNREFUSED when nothing listens.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    SetLastError(static_cast<uint32_t>(err));
    return nullptr;
  }
  return c;
}

LoopbackConnection::~LoopbackConnection() {
  if (fd_ >= 0) ::close(fd_);
  ::close(wake_);
}

long LoopbackConnection::Receive(std::string& out, std::chrono::milliseconds timeout) {
  if (fd_ < 0) {
    SetLastError(EBADF);
    return -1;
  }
  // Fixed once, so that going round the loop does not extend the time-out.
  const auto deadline = Clock::now() + timeout;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // 0 is the peer's orderly end and is returned as such, with nothing appended; one call returns
    // at most 16384 bytes.
    if (n >= 0) {
      out.append(buf, static_cast<size_t>(n));
      return static_cast<long>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetLastError(static_cast<uint32_t>(errno));
      return -1;
    }
    if (WaitFor(fd_, POLLIN, wake_, deadline) != 1) return -1;
  }
}

// May have sent part of the data when it returns false. Empty data succeeds without a system call.
bool LoopbackConnection::Send(std::string_view data) {
  if (fd_ < 0) {
    SetLastError(EBADF);
    return false;
  }
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      SetLastError(static_cast<uint32_t>(errno));
      return false;
    }
    // No deadline: a peer that stops reading holds the sender here until Interrupt, a kill or a
    // socket error.
    if (WaitFor(fd_, POLLOUT, wake_, Clock::time_point::max()) != 1) return false;
  }
  return true;
}

void LoopbackConnection::ShutdownWrite() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void LoopbackConnection::Reset() noexcept {
  if (fd_ < 0) return;
  // Linger on with zero seconds makes close drop unsent data and send RST instead of FIN.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

void LoopbackConnection::Interrupt() noexcept {
  Signal(wake_);
}

std::unique_ptr<LoopbackListener> LoopbackListener::Open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return nullptr;
  }
  // Lets a restarted server bind a port whose old connections are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(port);
  socklen_t len = sizeof a;
  // getsockname overwrites the address with the bound one: for port 0 that is where the number the
  // system picked comes from.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    SetLastError(static_cast<uint32_t>(errno));
    ::close(fd);
    return nullptr;
  }
  const int wake = WakeFor(fd);
  if (wake < 0) return nullptr;
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(fd, wake, ntohs(a.sin_port)));
}

LoopbackListener::~LoopbackListener() {
  ::close(fd_);
  ::close(wake_);
}

std::unique_ptr<LoopbackConnection> LoopbackListener::Accept(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The flags are needed here because on Linux an accepted socket does not inherit O_NONBLOCK
    // from the listener.
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) {
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int wake = WakeFor(c);
      if (wake < 0) return nullptr;
      return std::unique_ptr<LoopbackConnection>(new LoopbackConnection(c, wake));
    }
    // ECONNABORTED means a client gave up while queued; the next one may be fine.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetLastError(static_cast<uint32_t>(errno));
      return nullptr;
    }
    if (WaitFor(fd_, POLLIN, wake_, deadline) != 1) return nullptr;
  }
}

void LoopbackListener::Interrupt() noexcept {
  Signal(wake_);
}

// Makes a real connection and drops it at once, so the server sees a client that sends nothing.
// The backlog can complete it before the server calls accept.
bool LoopbackPortOpen(int port) {
  return LoopbackConnection::Connect(port, std::chrono::seconds(1)) != nullptr;
}

// Binds port 0, reads the number chosen and gives the port up again on return; -1 when no listener
// could be opened.
int FreeLoopbackPort() {
  const auto listener = LoopbackListener::Open(0);
  return listener ? listener->Port() : -1;
}

}  // namespace testkit
