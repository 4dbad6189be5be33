#pragma once
// The system's message text for an error code, in FormatMessage's place.
#include <cstdint>
#include <string>

namespace platform {

// On success returns the system's text for `code` with every trailing
// character below code 33 and every trailing full stop removed, repeatedly.
// On an unknown code returns an empty text.
std::string SystemErrorText(uint32_t code);

}  // namespace platform
