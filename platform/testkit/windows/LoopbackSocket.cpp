// TCP on 127.0.0.1 over Winsock, for the test peers. Sockets are non-blocking;
// every wait is a select in short slices that looks at the interrupt event
// and the caller's kill switch between them.
#include "testkit/LoopbackSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/ErrorCodes.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"

namespace testkit {

using namespace platform;

namespace {

using Clock = std::chrono::steady_clock;
// The longest a select sleeps, and so about the longest an interruption or kill goes unnoticed.
constexpr auto kSlice = std::chrono::milliseconds(20);

// Winsock has to be started before the first socket call. call_once lets several threads come here
// together, and this start is not undone, so Winsock stays up for the process.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// INVALID_SOCKET survives the trip through intptr_t, so `fd_` can hold it to mark a closed
// connection.
SOCKET SocketOf(intptr_t fd) {
  return static_cast<SOCKET>(fd);
}

// A manual-reset event, unset at first. Once Interrupt sets it nothing here resets it, so later
// waits on the same object are interrupted too.
WaitHandle NewEvent() {
  return ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// A timeout of 0 only looks at the event, without sleeping.
bool Raised(WaitHandle event) {
  return event != kNoWaitHandle && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

void NonBlocking(SOCKET s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port));
  return a;
}

enum class Ready { Yes, Interrupted, TimedOut, Failed };

// Waits until `s` can be read (or written) or has failed.
Ready WaitFor(SOCKET s, bool write, WaitHandle wake, Clock::time_point deadline) {
  for (;;) {
    UnwindIfKilled();
    const KillSwitch* ks = CurrentKillSwitch();
    // Checked before the socket, so an interruption wins over data that is ready.
    if (Raised(wake) || (ks != nullptr && ks->Interrupted())) return Ready::Interrupted;
    const auto now = Clock::now();
    if (now >= deadline) return Ready::TimedOut;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    // With 50 ms left and nothing happening, the waits are about 20, 20 and 10 ms.
    const auto slice = std::min<std::chrono::microseconds>(left, kSlice);
    fd_set ready, failed;
    // select overwrites the sets with its results, so they are filled anew for each slice.
    FD_ZERO(&ready);
    // Winsock reports a failed connection attempt in this set and not in the write set; without it
    // a refusal would look like a time-out.
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(slice.count() / 1000000), static_cast<long>(slice.count() % 1000000)};
    // Winsock ignores the first argument, which other systems need as the highest descriptor plus
    // one.
    const int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
    if (n < 0) return Ready::Failed;
    // When both sets name the socket the answer is Yes, and the caller's own call brings out the
    // error. When n is 0 only the slice is over, and the loop goes on.
    if (n > 0) return FD_ISSET(s, &failed) && !FD_ISSET(s, &ready) ? Ready::Failed : Ready::Yes;
  }
}

// Meant for results other than Yes, which would come out as a reset connection like Failed.
uint32_t ErrorOf(Ready r) {
  return r == Ready::Interrupted ? kErrorCancelled
         : r == Ready::TimedOut  ? kErrorTimedOut
                                 : kErrorConnectionReset;
}

// Zero, a negative time or more than 365 days means no limit. The upper bound also keeps the sum
// with the current time from overflowing.
Clock::time_point After(std::chrono::milliseconds d) {
  return d.count() <= 0 || d > std::chrono::hours(24 * 365) ? Clock::time_point::max() : Clock::now() + d;
}

}  // namespace

std::unique_ptr<LoopbackConnection> LoopbackConnection::Connect(int port, std::chrono::milliseconds timeout) {
  StartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    SetLastError(kErrorIo);
    return nullptr;
  }
  // Set before connect, which then returns at once with WSAEWOULDBLOCK and leaves the time limit
  // to WaitFor.
  NonBlocking(s);
  const sockaddr_in a = Loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    ::closesocket(s);
    SetLastError(kErrorConnectionRefused);
    return nullptr;
  }
  // The connection has no event yet, as nobody else can hold it; only the kill switch can cut this
  // wait short.
  const Ready r = WaitFor(s, true, kNoWaitHandle, After(timeout));
  int error = 0;
  int len = sizeof error;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
  if (r != Ready::Yes || error != 0) {
    ::closesocket(s);
    // Anything but a time-out is reported as a refused connection.
    SetLastError(r == Ready::TimedOut ? kErrorTimedOut : kErrorConnectionRefused);
    return nullptr;
  }
  return std::unique_ptr<LoopbackConnection>(new LoopbackConnection(static_cast<intptr_t>(s), NewEvent()));
}

LoopbackConnection::~LoopbackConnection() {
  if (SocketOf(fd_) != INVALID_SOCKET) ::closesocket(SocketOf(fd_));
  if (wake_ != kNoWaitHandle) ::CloseHandle(wake_);
}

// Appends what one recv gives, at most 64 KiB, and returns its size; 0 means that the peer ended
// its stream. Data that has already arrived is returned without a look at the event or the
// deadline.
long LoopbackConnection::Receive(std::string& out, std::chrono::milliseconds timeout) {
  const SOCKET s = SocketOf(fd_);
  if (s == INVALID_SOCKET) {
    SetLastError(kErrorBadHandle);
    return -1;
  }
  const auto deadline = After(timeout);
  for (;;) {
    char buf[64 * 1024];
    const int n = ::recv(s, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      return n;
    }
    if (n == 0) return 0;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      SetLastError(kErrorConnectionReset);
      return -1;
    }
    const Ready r = WaitFor(s, false, wake_, deadline);
    if (r != Ready::Yes) {
      SetLastError(ErrorOf(r));
      return -1;
    }
  }
}

bool LoopbackConnection::Send(std::string_view data) {
  const SOCKET s = SocketOf(fd_);
  if (s == INVALID_SOCKET) {
    SetLastError(kErrorBadHandle);
    return false;
  }
  while (!data.empty()) {
    // send takes its length as an int, so large data goes in pieces of at most 1 MiB: 2.5 MiB
    // needs at least three calls.
    const int chunk = static_cast<int>(std::min<size_t>(data.size(), 1u << 20));
    const int n = ::send(s, data.data(), chunk, 0);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      SetLastError(kErrorConnectionReset);
      return false;
    }
    // No deadline: a peer that does not read holds the call until an interruption or kill.
    const Ready r = WaitFor(s, true, wake_, Clock::time_point::max());
    if (r != Ready::Yes) {
      SetLastError(ErrorOf(r));
      return false;
    }
  }
  return true;
}

void LoopbackConnection::ShutdownWrite() noexcept {
  if (SocketOf(fd_) != INVALID_SOCKET) ::shutdown(SocketOf(fd_), SD_SEND);
}

void LoopbackConnection::Reset() noexcept {
  const SOCKET s = SocketOf(fd_);
  if (s == INVALID_SOCKET) return;
  linger l{1, 0};  // a close without lingering sends a reset
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  ::closesocket(s);
  // Keeps the destructor from closing the socket a second time and makes later transfers fail with
  // kErrorBadHandle.
  fd_ = static_cast<intptr_t>(INVALID_SOCKET);
}

void LoopbackConnection::Interrupt() noexcept {
  if (wake_ != kNoWaitHandle) ::SetEvent(wake_);
}

std::unique_ptr<LoopbackListener> LoopbackListener::Open(int port) {
  StartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    SetLastError(kErrorIo);
    return nullptr;
  }
  // With port 0 the system chooses one, and getsockname writes it back into `a`. SO_REUSEADDR is
  // left unset: on Windows it could let this bind succeed on a port that another socket holds.
  sockaddr_in a = Loopback(port);
  int len = sizeof a;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(s, SOMAXCONN) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::closesocket(s);
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  // Accept relies on this: a blocking accept would not see the event or the deadline.
  NonBlocking(s);
  return std::unique_ptr<LoopbackListener>(
      new LoopbackListener(static_cast<intptr_t>(s), NewEvent(), ntohs(a.sin_port)));
}

LoopbackListener::~LoopbackListener() {
  ::closesocket(SocketOf(fd_));
  if (wake_ != kNoWaitHandle) ::CloseHandle(wake_);
}

std::unique_ptr<LoopbackConnection> LoopbackListener::Accept(std::chrono::milliseconds timeout) {
  const SOCKET s = SocketOf(fd_);
  const auto deadline = After(timeout);
  for (;;) {
    const SOCKET c = ::accept(s, nullptr, nullptr);
    if (c != INVALID_SOCKET) {
      // Receive and Send count on WSAEWOULDBLOCK to reach their interruptible wait.
      NonBlocking(c);
      return std::unique_ptr<LoopbackConnection>(
          new LoopbackConnection(static_cast<intptr_t>(c), NewEvent()));
    }
    const Ready r = WaitFor(s, false, wake_, deadline);
    if (r != Ready::Yes) {
      SetLastError(ErrorOf(r));
      return nullptr;
    }
  }
}

void LoopbackListener::Interrupt() noexcept {
  if (wake_ != kNoWaitHandle) ::SetEvent(wake_);
}

bool LoopbackPortOpen(int port) {
  return LoopbackConnection::Connect(port, std::chrono::seconds(2)) != nullptr;
}

// Returns -1 on failure. The port is free again on return, so another program may take it before
// the caller does.
int FreeLoopbackPort() {
  WSADATA data;
  // Winsock counts its starts. This one is paired with the cleanup below, so the function works
  // before any other socket call and leaves the count as it was.
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return -1;
  int port = -1;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    // The port stays 0, so bind picks an unused one; the socket never listens.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::closesocket(s);
  }
  ::WSACleanup();
  return port;
}

}  // namespace testkit
