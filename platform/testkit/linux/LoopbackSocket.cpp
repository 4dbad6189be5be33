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
using platform::UniqueFd;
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

// The time left in the form poll takes: -1 waits without limit. A passed deadline must become 0,
// since a negative number would wait forever. More than INT_MAX milliseconds, about 24.8 days,
// also counts as no limit.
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
    pollfd p[3] = {{fd, events, 0}, {wake, POLLIN, 0}, {ks != nullptr ? ks->Fd() : -1, POLLIN, 0}};
    int r = ::poll(p, ks != nullptr ? 3 : 2, RemainingMs(deadline));
    if (r < 0) {
      // The deadline is a fixed point in time, so starting again after a signal does not lengthen
      // the wait.
      if (errno == EINTR) continue;
      SetLastError(static_cast<uint32_t>(errno));
      return -1;
    }
    if (ks != nullptr && p[2].revents != 0) continue;  // unwinds at the top
    // Looked at before the socket, so an interruption wins even when data is ready too.
    if (p[1].revents != 0) {
      SetLastError(ECANCELED);
      return -1;
    }
    if (r == 0) {
      SetLastError(ETIMEDOUT);
      return 0;
    }
    // Also reached when poll reports an error or hang-up on the socket; the caller's next system
    // call then finds out which.
    return 1;
  }
}

// Makes the eventfd readable. The result can be ignored: the write does not block, and it finds
// the counter full only when the descriptor is readable already.
void Signal(int wake) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
}

// The descriptor that cuts the waits of a socket short. Without one a wait
// could never be interrupted: none then, with the last error set.
UniqueFd MakeWake() {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) SetLastError(static_cast<uint32_t>(errno));
  return wake;
}

// A non-blocking TCP socket; none on failure, with the last error set.
UniqueFd MakeSocket() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) SetLastError(static_cast<uint32_t>(errno));
  return fd;
}

}  // namespace

std::unique_ptr<LoopbackConnection> LoopbackConnection::Connect(int port, std::chrono::milliseconds timeout) {
  UniqueFd socketFd = MakeSocket();
  if (!socketFd) return nullptr;
  UniqueFd wakeFd = MakeWake();
  if (!wakeFd) return nullptr;
  // Taken before the moves below empty both owners. From then on the connection owns the
  // descriptors, and an early return closes them.
  const int fd = socketFd.Get(), wake = wakeFd.Get();
  std::unique_ptr<LoopbackConnection> c(new LoopbackConnection(std::move(socketFd), std::move(wakeFd)));
  sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return c;
  if (errno != EINPROGRESS) {
    SetLastError(static_cast<uint32_t>(errno));
    return nullptr;
  }
  // Writable means that the attempt has ended, well or badly; SO_ERROR below tells which, such as
  // ECONNREFUSED when nobody listens on the port.
  if (WaitFor(fd, POLLOUT, wake, Clock::now() + timeout) != 1) return nullptr;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    SetLastError(static_cast<uint32_t>(err));
    return nullptr;
  }
  return c;
}

// Appends at most 16384 bytes to `out` and returns their number, 0 once the peer has ended its
// stream, -1 on failure. As recv comes before the wait, data that has already arrived is returned
// even after Interrupt or with a timeout of 0.
long LoopbackConnection::Receive(std::string& out, std::chrono::milliseconds timeout) {
  if (!fd_) {
    SetLastError(EBADF);
    return -1;
  }
  const auto deadline = Clock::now() + timeout;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, 0);
    if (n >= 0) {
      out.append(buf, static_cast<size_t>(n));
      return static_cast<long>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetLastError(static_cast<uint32_t>(errno));
      return -1;
    }
    if (WaitFor(fd_.Get(), POLLIN, wake_.Get(), deadline) != 1) return -1;
  }
}

// Has no deadline: a peer that stops reading holds it until Interrupt or the kill switch. On
// false, part of the data may have been sent.
bool LoopbackConnection::Send(std::string_view data) {
  if (!fd_) {
    SetLastError(EBADF);
    return false;
  }
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the process. The kernel may take only a part: 60 of 100 bytes leaves 40 for the next round.
    ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      SetLastError(static_cast<uint32_t>(errno));
      return false;
    }
    if (WaitFor(fd_.Get(), POLLOUT, wake_.Get(), Clock::time_point::max()) != 1) return false;
  }
  return true;
}

void LoopbackConnection::ShutdownWrite() noexcept {
  if (fd_) ::shutdown(fd_.Get(), SHUT_WR);
}

void LoopbackConnection::Reset() noexcept {
  if (!fd_) return;
  // Lingering on with zero seconds makes the close drop unsent data and send a reset, so it has to
  // be set before the descriptor goes.
  linger l{1, 0};
  ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  fd_.Reset();
}

void LoopbackConnection::Interrupt() noexcept {
  Signal(wake_.Get());
}

// Port 0 lets the system choose. getsockname then overwrites `a` with the real address, from which
// the listener gets its port.
std::unique_ptr<LoopbackListener> LoopbackListener::Open(int port) {
  UniqueFd fd = MakeSocket();
  if (!fd) return nullptr;
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(port);
  socklen_t len = sizeof a;
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.Get(), 64) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return nullptr;
  }
  UniqueFd wake = MakeWake();
  if (!wake) return nullptr;
  return std::unique_ptr<LoopbackListener>(
      new LoopbackListener(std::move(fd), std::move(wake), ntohs(a.sin_port)));
}

std::unique_ptr<LoopbackConnection> LoopbackListener::Accept(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // ask for it again.
    UniqueFd c(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (c) {
      int one = 1;
      ::setsockopt(c.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      UniqueFd wake = MakeWake();
      if (!wake) return nullptr;
      return std::unique_ptr<LoopbackConnection>(new LoopbackConnection(std::move(c), std::move(wake)));
    }
    // ECONNABORTED means that this client left before it was accepted; the next one may be fine.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetLastError(static_cast<uint32_t>(errno));
      return nullptr;
    }
    if (WaitFor(fd_.Get(), POLLIN, wake_.Get(), deadline) != 1) return nullptr;
  }
}

void LoopbackListener::Interrupt() noexcept {
  Signal(wake_.Get());
}

bool LoopbackPortOpen(int port) {
  return LoopbackConnection::Connect(port, std::chrono::seconds(1)) != nullptr;
}

// The listener closes on return, which frees the port; another program may take it before the
// caller binds it.
int FreeLoopbackPort() {
  const auto listener = LoopbackListener::Open(0);
  return listener ? listener->Port() : -1;
}

}  // namespace testkit
