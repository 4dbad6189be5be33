#pragma once
// What both backends do alike for each hop of a send: its request target,
// its address, and its method after a redirect.
#include <cstdint>
#include <string>

namespace platform::http_detail {

// The request target for `object`: written escapes kept, what may not stand
// raw in a request line escaped (blanks, control and 8-bit bytes, "#" as the
// object has no fragment, a "%" that begins no escape, and the characters no
// address may hold raw), a missing leading "/" added.
std::string EscapedObject(const std::string& object);

// "scheme://host:port", an IPv6 host in brackets; port 0: the scheme's
// default, left out.
std::string OriginText(bool secure, const std::string& host, uint16_t port);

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
