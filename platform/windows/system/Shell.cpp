#include "platform/Shell.h"

#include <memory>

#include "SystemHeaders.h"

namespace platform {

intptr_t ShellExecute(const std::string& file, const std::string& params, const std::string& dir,
                      int showCmd) {
  // No owner window (the program has no main window) and no verb: the
  // file's default action. Texts of any length go whole.
  const HINSTANCE r = ::ShellExecuteA(nullptr, nullptr, file.c_str(), params.c_str(),
                                      dir.empty() ? nullptr : dir.c_str(), showCmd);
  return reinterpret_cast<intptr_t>(r);
}

std::string MissingOpener(const std::string&, const std::string&) {
  return {};  // the shell itself says what it cannot open
}

std::vector<std::string> SplitCommandLine(const std::string& params) {
  // The system's own parser, behind a program name of its own: the first
  // argument follows other rules.
  const std::string line = "x " + params;
  const int wide = ::MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring w(static_cast<size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, w.data(), wide);
  int argc = 0;
  std::unique_ptr<LPWSTR, decltype(&::LocalFree)> argv(::CommandLineToArgvW(w.c_str(), &argc), &::LocalFree);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) {
    const int n = ::WideCharToMultiByte(CP_ACP, 0, argv.get()[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, argv.get()[i], -1, a.data(), n, nullptr, nullptr);
    a.resize(a.size() - 1);  // the terminating zero
    args.push_back(std::move(a));
  }
  return args;
}

}  // namespace platform
