#pragma once
// Addresses of redirects, through WinInet's address parser.
#include <optional>
#include <string>

#include "HttpHop.h"

namespace platform::http_detail {

// Where a redirect from `from` to `location` (any reference, resolved
// against `from`) leads, when it is an http or https address with a host.
std::optional<Target> ResolveTarget(const Target& from, const std::string& location);

}  // namespace platform::http_detail
