#pragma once
// TCP on 127.0.0.1 for test peers and fixtures (the scripted HTTP server, a
// readiness check for server processes, a free port). Stands for a bare
// Winsock socket.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/UniqueFd.h"
#include "platform/WaitHandle.h"

namespace testkit {

// One TCP connection. Close (the destructor) ends it in order; Reset() ends it
// with a reset instead. Receive and Send may be interrupted from any thread;
// like every blocking wait here they throw ThreadKilled on a killed thread.
class LoopbackConnection {
 public:
  // On success returns a connection to 127.0.0.1:`port`. On failure (nothing
  // listens, time-out) returns nullptr with the last error set.
  static std::unique_ptr<LoopbackConnection> Connect(int port, std::chrono::milliseconds timeout);
#if defined(_WIN32)
  ~LoopbackConnection();  // the socket and the wake-up event are handles
#endif

  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Waits up to `timeout` for bytes. On success appends what arrived to `out`
  // and returns the count (above 0), or 0 when the peer has ended its side.
  // On failure (reset, time-out: ETIMEDOUT, Interrupt(): ECANCELED) returns -1
  // with the last error set.
  long Receive(std::string& out, std::chrono::milliseconds timeout);
  // Sends all of `data`. On success returns true. On failure (peer gone,
  // Interrupt()) returns false with the last error set.
  bool Send(std::string_view data);
  // Ends our sending side (FIN); receiving goes on.
  void ShutdownWrite() noexcept;
  // Ends the connection at once with a reset (RST); later calls fail.
  void Reset() noexcept;
  // Any thread: makes every waiting and later Receive or Send fail at once.
  void Interrupt() noexcept;

 private:
  friend class LoopbackListener;
#if defined(_WIN32)
  LoopbackConnection(intptr_t fd, platform::WaitHandle wakeFd) : fd_(fd), wake_(wakeFd) {}
  intptr_t fd_;  // a SOCKET
  platform::WaitHandle wake_;
#else
  LoopbackConnection(platform::UniqueFd fd, platform::UniqueFd wake)
      : fd_(std::move(fd)), wake_(std::move(wake)) {}
  platform::UniqueFd fd_;
  platform::UniqueFd wake_;
#endif
};

// A listening socket on 127.0.0.1.
class LoopbackListener {
 public:
  // On success returns a listener on `port` (0: a free port the system picks).
  // On failure returns nullptr with the last error set.
  static std::unique_ptr<LoopbackListener> Open(int port = 0);
#if defined(_WIN32)
  ~LoopbackListener();
#endif

  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Port() const noexcept {
    return port_;
  }
  // Waits up to `timeout` for a connection. On success returns it. On failure
  // (time-out, Interrupt()) returns nullptr with the last error set.
  std::unique_ptr<LoopbackConnection> Accept(std::chrono::milliseconds timeout);
  // Any thread: makes every waiting and later Accept fail at once.
  void Interrupt() noexcept;

 private:
#if defined(_WIN32)
  LoopbackListener(intptr_t fd, platform::WaitHandle wakeFd, int port)
      : fd_(fd), wake_(wakeFd), port_(port) {}
  intptr_t fd_;  // a SOCKET
  platform::WaitHandle wake_;
#else
  LoopbackListener(platform::UniqueFd fd, platform::UniqueFd wake, int port)
      : fd_(std::move(fd)), wake_(std::move(wake)), port_(port) {}
  platform::UniqueFd fd_;
  platform::UniqueFd wake_;
#endif
  int port_;
};

// True when something accepts connections on 127.0.0.1:`port`.
bool LoopbackPortOpen(int port);

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int FreeLoopbackPort();

}  // namespace testkit
