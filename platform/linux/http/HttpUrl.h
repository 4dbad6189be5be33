#pragma once
// Addresses of redirects, through libcurl's address parser.
#include <optional>
#include <string>

#include "HttpCredentials.h"
#include "HttpHop.h"

namespace platform::http_detail {

// On success returns the origin of an absolute http or https address, its
// port written out.
std::optional<Origin> OriginOf(const std::string& url);

// Where a redirect from `from` to `location` (any reference, resolved
// against `from`) leads, when it is an http or https address.
std::optional<Target> ResolveTarget(const Target& from, const std::string& location);

}  // namespace platform::http_detail
