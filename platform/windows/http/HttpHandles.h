#pragma once
// The objects behind the HTTP handles on WinInet. A handle keeps its parent
// alive, so a request's WinInet handles never outlive the session's.
//
// WinInet is used synchronously, but never on the caller's thread: under Wine
// a blocked HttpSendRequest or InternetReadFile does not wake when another
// thread closes its handle. Each send gets a pump thread (HttpExchange.h) that
// makes the blocking calls while the caller waits for it, for a close, or
// for its kill switch; a caller that gives up leaves the pump to end alone.
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CookieJar.h"
#include "HttpAnswer.h"
#include "HttpCredentials.h"
#include "HttpHandleTree.h"
#include "HttpHeaders.h"
#include "InetHandle.h"
#include "platform/Http.h"

namespace platform::http_detail {

class Exchange;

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
