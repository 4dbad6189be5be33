#include "platform/SystemError.h"

#include <string.h>

namespace platform {

std::string SystemErrorText(uint32_t code) {
  // strerrorname_np knows exactly the codes the system has a text for;
  // strerror would invent "Unknown error N" for the rest.
  if (code > 0x7fffffffu || ::strerrorname_np(static_cast<int>(code)) == nullptr) return {};
  char buf[256];
  const char* text = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
  std::string s = text != nullptr ? text : "";
  if (s.size() > 255) s.resize(255);  // the message buffer holds 256 with its NUL
  return s;
}

}  // namespace platform
