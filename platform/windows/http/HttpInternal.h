#pragma once
// The objects behind the HTTP handles on WinInet. A handle keeps its parent
// alive, so a request's WinInet handles never outlive the session's.
//
// WinInet is used synchronously, but never on the caller's thread: under Wine
// a blocked HttpSendRequest or InternetReadFile does not wake when another
// thread closes its handle. Each send gets a pump thread (Exchange.h) that
// makes the blocking calls while the caller waits for it, for a close, or
// for its kill switch; a caller that gives up leaves the pump to end alone.
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HttpHandleTree.h"
#include "HttpHeaders.h"
#include "HttpUrl.h"
#include "platform/Http.h"

namespace platform::http_detail {

class Exchange;

// A WinInet handle closed once, by whoever lets go of it last, and before
// its parent: WinInet closes a parent's children with it and gives their
// numbers to new handles, which a late close of the child would then end.
class InetHandle {
 public:
  explicit InetHandle(HINTERNET h, std::shared_ptr<InetHandle> parent = nullptr)
      : parent_(std::move(parent)), h_(h) {}
  ~InetHandle() {
    if (h_ != nullptr) InternetCloseHandle(h_);
  }
  InetHandle(const InetHandle&) = delete;
  InetHandle& operator=(const InetHandle&) = delete;
  HINTERNET Get() const { return h_; }

 private:
  const std::shared_ptr<InetHandle> parent_;  // released after the close above
  HINTERNET h_;
};
using InetRef = std::shared_ptr<InetHandle>;

// Session-wide cookies, kept by the layer: WinInet's own store is the
// user's, shared by every program and kept on disk.
class CookieJar {
 public:
  // Takes the Set-Cookie values of an answer from `host` for `path`.
  void Take(const std::string& host, const std::string& path, const std::vector<std::string>& setCookies);
  // The Cookie header value for a request to `host` and `path`; empty when none.
  std::string For(const std::string& host, const std::string& path) const;

 private:
  struct Cookie {
    std::string name, value, host, path;
  };
  mutable std::mutex mu_;
  std::vector<Cookie> cookies_;
};

struct SessionImpl : Handle, StatusNotifier {
  SessionImpl(const HttpSessionParams& p, HINTERNET h)
      : Handle(nullptr), params(p), inet(std::make_shared<InetHandle>(h)) {}
  const HttpSessionParams params;
  const InetRef inet;
  CookieJar cookies;
};

struct ConnectionImpl : Handle {
  ConnectionImpl(std::shared_ptr<SessionImpl> s, InetRef h, std::string hostName, uint16_t p, std::string u,
                 std::string pw, uintptr_t c)
      : Handle(s),
        session(std::move(s)),
        inet(std::move(h)),
        host(std::move(hostName)),
        port(p),
        user(std::move(u)),
        password(std::move(pw)),
        context(c) {}
  const std::shared_ptr<SessionImpl> session;
  const InetRef inet;  // InternetConnect on the session, with user and password
  const std::string host;
  const uint16_t port;
  const std::string user;
  const std::string password;
  const uintptr_t context;
};

// The final answer of a send, as the layer keeps it for queries.
struct Answer {
  int status = 0;
  std::string raw;  // status line and header lines, each ending CR LF, then an empty line
  AnswerHeaders headers;
  std::optional<uint64_t> length;  // Content-Length, when announced
};

struct RequestImpl : Handle {
  RequestImpl(std::shared_ptr<ConnectionImpl> c, HttpRequestParams p)
      : Handle(c), connection(std::move(c)), params(std::move(p)) {}
  ~RequestImpl() override;
  const std::shared_ptr<ConnectionImpl> connection;
  const HttpRequestParams params;
  // Used by the driving thread only.
  HeaderList headers;
  std::optional<Origin> answeredBy;  // the server that gave the last final answer
  std::optional<Answer> answer;
  std::atomic<bool> dead{false};  // killed: every later call fails
  // The pump of the running send; swapped under exMu_ so that Wake sees it.
  std::shared_ptr<Exchange> Current() const;
  void SetCurrent(std::shared_ptr<Exchange> e);

  SessionImpl& Session() const { return *connection->session; }

 protected:
  void Wake() noexcept override;

 private:
  mutable std::mutex exMu_;
  std::shared_ptr<Exchange> exchange_;
};

}  // namespace platform::http_detail
