#include "platform/SystemError.h"

#include "SystemHeaders.h"

namespace platform {

std::string SystemErrorText(uint32_t code) {
  char buf[256];
  // No inserts: the argument array flag keeps "%1" in a text from reading arguments.
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, code,
                                   0, buf, sizeof buf, nullptr);
  return std::string(buf, n);
}

}  // namespace platform
