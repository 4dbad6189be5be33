#pragma once
// The objects behind the HTTP handles. A handle keeps its parent alive, so a
// request's easy handle never outlives the session's share handle.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpCredentials.h"
#include "HttpExchange.h"
#include "HttpHandleTree.h"
#include "HttpHeaders.h"
#include "HttpShare.h"
#include "Imports.h"
#include "platform/Http.h"

namespace platform::http_detail {

struct SessionImpl : Handle, StatusNotifier {
  explicit SessionImpl(const HttpSessionParams& p) : Handle(nullptr), params(p) {}
  const HttpSessionParams params;
  std::string caFile;  // empty: the system's store
  Share share;
};

struct ConnectionImpl : Handle {
  ConnectionImpl(std::shared_ptr<SessionImpl> s, std::string h, uint16_t p, std::string u, std::string pw,
                 uintptr_t c)
      : Handle(s),
        session(std::move(s)),
        host(std::move(h)),
        port(p),
        user(std::move(u)),
        password(std::move(pw)),
        context(c) {}
  const std::shared_ptr<SessionImpl> session;
  const std::string host;
  const uint16_t port;
  const std::string user;
  const std::string password;
  const uintptr_t context;
};

struct RequestImpl : Handle {
  RequestImpl(std::shared_ptr<ConnectionImpl> c, HttpRequestParams p)
      : Handle(c), connection(std::move(c)), params(std::move(p)), exchange(*this) {}
  const std::shared_ptr<ConnectionImpl> connection;
  const HttpRequestParams params;
  // Used by the driving thread only.
  HeaderList headers;
  std::string body;                  // of the running send; libcurl reads it in place
  std::optional<Origin> answeredBy;  // the server that gave the last final answer
  CurlHeaderLines headerLines;       // of the running hop; libcurl reads them in place
  Exchange exchange;                 // last: goes first, while what it points at still lives

  SessionImpl& Session() const { return *connection->session; }

 protected:
  void Wake() noexcept override { exchange.Wake(); }
};

}  // namespace platform::http_detail
