#pragma once
// Sets up a request's easy handle for one hop of a send (the first address or
// a redirect target): method and body, header lines, credentials, proxy, TLS
// checks, connection reuse and time-outs.
#include "HttpExchange.h"
#include "HttpSend.h"

namespace platform::http_detail {

struct RequestImpl;

// What the hop's answers may bring: an authentication request that the
// library answers itself (the credentials are known and no scheme was chosen).
struct HopAuth {
  bool serverProbe = false;
  bool proxyProbe = false;
};

// On success returns true with `auth` and `limits` filled. On failure returns
// false with the last error set.
bool ConfigureHop(RequestImpl& request, const Hop& hop, HopAuth& auth, Limits& limits);

}  // namespace platform::http_detail
