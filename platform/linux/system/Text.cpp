// Linux text is UTF-8: there is no other code page to read, and file names
// and arguments are bytes the system passes on as they are.
#include "platform/Text.h"

namespace platform {

std::optional<std::string> Utf8FromCodePage(std::string_view) {
  return std::nullopt;
}

std::optional<std::string> FileNameFromUtf8(std::string_view utf8) {
  return std::string(utf8);
}

std::vector<CommandLineArgument> CommandLineArguments(int argc, char** argv) {
  std::vector<CommandLineArgument> args;
  for (int i = 0; i < argc; ++i) args.push_back({argv[i], argv[i]});
  return args;
}

}  // namespace platform
