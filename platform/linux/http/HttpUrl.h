#pragma once
// Addresses of requests and redirects.
#include <cstdint>
#include <optional>
#include <string>

#include "HttpCredentials.h"
#include "HttpResponse.h"

namespace platform::http_detail {

// "scheme://host:port" followed by `object` as written, except that what may
// not stand raw in a request target is escaped: blanks, control and 8-bit
// bytes, "#" (the object has no fragment), a "%" that begins no escape, and
// the characters no address may hold raw. Escapes stay as they are. Port 0:
// the scheme's default.
std::string RequestUrl(bool secure, const std::string& host, uint16_t port, const std::string& object);

// On success returns the origin of an absolute http or https address, its
// port written out.
std::optional<Origin> OriginOf(const std::string& url);

// The address a redirect answer leads to, when it is to be followed: status
// 301, 302, 303, 307 or 308 with a Location, not turned off by the open
// flags, to http or https only, and changing the scheme only when a flag
// allows that change.
std::optional<std::string> RedirectTarget(const std::string& currentUrl, const Response& answer,
                                          uint32_t flags);

}  // namespace platform::http_detail
