#pragma once
// What both backends do alike for each hop of a send: its request target,
// its address, which redirects it follows, and its method after one.
#include <cstdint>
#include <string>
#include <string_view>

#include "HttpCredentials.h"

namespace platform::http_detail {

// The request target for `object`: written escapes kept, what may not stand
// raw in a request line escaped (blanks, control and 8-bit bytes, "#" as the
// object has no fragment, a "%" that begins no escape, and the characters no
// address may hold raw), a missing leading "/" added.
std::string EscapedObject(const std::string& object);

// "scheme://host:port", an IPv6 host in brackets; port 0: the scheme's
// default, left out.
std::string OriginText(bool secure, const std::string& host, uint16_t port);

// Where one hop of a send goes.
struct Target {
  Origin origin;
  std::string object;  // path and query as they go into the request line
  std::string url;     // the whole address, as a redirect notice gives it
};

// The first hop of a send: the connection's origin and the request's object.
Target FirstTarget(bool secure, const std::string& host, uint16_t port, const std::string& object);

// True when an answer of `status` is a redirect to follow: 301, 302, 303,
// 307 or 308, unless the open flags (HttpOpen bits) hand redirects to the
// caller.
bool FollowsRedirect(int status, uint32_t flags);

// True when a redirect from a hop (`fromSecure`: https) may lead to
// `scheme` (lower case): http or https only, and a change between them only
// when its flag (HttpOpen bits of `flags`) allows it.
bool RedirectSchemeAllowed(bool fromSecure, std::string_view scheme, uint32_t flags);

// The method after a redirect: 303 turns everything but HEAD into GET, and
// 301 and 302 turn POST into GET, dropping the body and the send's own lines.
template <class Hop>
void AfterRedirect(Hop& hop, int status) {
  const bool toGet =
      (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
  if (!toGet) return;
  hop.method = "GET";
  hop.withBody = false;
  hop.extra = nullptr;
}

}  // namespace platform::http_detail
