/*
 * Builds the session, connection and request that a test sends on, and drains an answer block by
 * block while noting the size of each read.
 */
#include "tests/http/HttpTestClient.h"

#include "platform/LastError.h"

namespace httptest {

Client Open(int port, const platform::HttpRequestParams& params, platform::HttpSessionParams session) {
  Client c;
  c.session = platform::HttpSession::Open(session);
  c.connection = c.session.Connect("127.0.0.1", static_cast<uint16_t>(port), "", "", 0);
  c.request = c.connection.OpenRequest(params);
  return c;
}

platform::HttpRequest More(Client& c, const platform::HttpRequestParams& params) {
  return c.connection.OpenRequest(params);
}

Body ReadBody(platform::HttpRequest& r, size_t block) {
  Body b;
  std::vector<char> buf(block);
  for (;;) {
    size_t n = 0;
    if (!r.Read(buf.data(), buf.size(), n)) {
      b.ok = false;
      // Taken straight after the failed read, before another call can replace it; `data` and
      // `counts` keep what arrived earlier.
      b.error = platform::GetLastError();
      return b;
    }
    if (n == 0) return b;
    b.counts.push_back(n);
    b.data.append(buf.data(), n);
  }
}

}  // namespace httptest
