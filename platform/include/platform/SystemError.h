#pragma once
// The system's message text for an error code, in FormatMessage's place.
#include <cstdint>
#include <string>

namespace platform {

// On success returns the system's text for `code` as the system gives it (at
// most 255 characters; Windows ends its texts with a full stop and a line
// break). On an unknown code returns an empty text.
std::string SystemErrorText(uint32_t code);

}  // namespace platform
