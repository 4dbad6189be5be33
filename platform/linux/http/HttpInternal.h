#pragma once
// The objects behind the HTTP handles. A handle keeps its parent alive, so a
// request's easy handle never outlives the session's share handle.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CurlHandles.h"
#include "HttpExchange.h"
#include "HttpHandleTree.h"
#include "HttpHeaders.h"
#include "HttpResponse.h"
#include "Imports.h"
#include "platform/Http.h"

namespace platform::http_detail {

// The session's share handle: connection cache, cookies and name lookups of
// all its requests, each kind under its own lock.
class Share {
 public:
  Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* Get() const { return share_.get(); }

 private:
  // Called from the library's C code, like every callback of the layer:
  // nothing may unwind out of them.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept;
  static void Unlock(CURL*, curl_lock_data data, void* self) noexcept;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  CurlShare share_;  // after locks_: its clean-up may still take them
};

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
  std::string body;             // of the running send; libcurl reads it in place
  std::string answeredBy;       // the address that gave the last final answer
  CurlHeaderLines headerLines;  // of the running hop; libcurl reads them in place
  Exchange exchange;            // last: goes first, while what it points at still lives

  SessionImpl& Session() const { return *connection->session; }

 protected:
  void Wake() noexcept override { exchange.Wake(); }
};

}  // namespace platform::http_detail
