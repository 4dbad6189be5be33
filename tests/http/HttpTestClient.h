#pragma once
// Opening a request on the HTTP client and reading its body, for the tests.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace httptest {

struct Client {
  platform::HttpSession session;
  platform::HttpConnection connection;
  platform::HttpRequest request;
};

// A direct session (no proxy) with agent "UpdTest/1.0", a connection to
// 127.0.0.1:`port` and a request with `params`.
Client Open(int port, const platform::HttpRequestParams& params = {},
            platform::HttpSessionParams session = {"UpdTest/1.0", platform::HttpAccess::Direct, "", "", 0});
// Opens one more request on the client's connection.
platform::HttpRequest More(Client& c, const platform::HttpRequestParams& params = {});

struct Body {
  std::string data;
  bool ok = true;              // false: a read failed
  uint32_t error = 0;          // the last error of the failed read
  std::vector<size_t> counts;  // the count of every read that delivered bytes
};
// Reads until the end (a read of 0) or a failure, in blocks of `block`.
Body ReadBody(platform::HttpRequest& r, size_t block = 4096);

}  // namespace httptest
