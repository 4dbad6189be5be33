#pragma once
// Addresses of the hops of a send: the first from the connection and the
// object, later ones from a redirect's Location.
#include <cstdint>
#include <optional>
#include <string>

#include "HttpCredentials.h"
#include "HttpHop.h"

namespace platform::http_detail {

struct Target {
  Origin origin;
  std::string object;  // path and query as they go into the request line
  std::string url;     // the whole address, as a redirect notification gives it
};

// The first hop.
Target FirstTarget(bool secure, const std::string& host, uint16_t port, const std::string& object);

// The hop a redirect from `current` to `location` leads to, when it is to be
// followed: http or https only, and a change between them only when its
// flag (HttpOpen bits of `flags`) allows it.
std::optional<Target> RedirectTarget(const Target& current, const std::string& location, uint32_t flags);

}  // namespace platform::http_detail
