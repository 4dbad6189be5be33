// Windows text: the ANSI code page of the narrow calls, UTF-16 of the wide
// ones; names are compared in UTF-8, converted through UTF-16.
#include "platform/Text.h"

#include <memory>

#include "SystemHeaders.h"

namespace platform {

namespace {

// `flags` of MultiByteToWideChar; none when a byte has no character.
std::optional<std::wstring> Wide(UINT codePage, DWORD flags, std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), n) != n) return std::nullopt;
  return wide;
}

// None when a character has no form in the code page (never for UTF-8).
std::optional<std::string> Narrow(UINT codePage, std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  BOOL lost = FALSE;
  BOOL* lostFlag = codePage == CP_UTF8 ? nullptr : &lost;
  const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const int n = ::WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, lostFlag);
  if (n <= 0 || lost) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  if (::WideCharToMultiByte(codePage, flags, wide.data(), size, out.data(), n, nullptr, lostFlag) != n ||
      lost)
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> Utf8FromCodePage(std::string_view text) {
  const std::optional<std::wstring> wide = Wide(CP_ACP, MB_ERR_INVALID_CHARS, text);
  if (!wide) return std::nullopt;
  return Narrow(CP_UTF8, *wide);
}

std::optional<std::string> FileNameFromUtf8(std::string_view utf8) {
  const std::optional<std::wstring> wide = Wide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8);
  if (!wide) return std::nullopt;
  return Narrow(::GetACP(), *wide);
}

std::vector<CommandLineArgument> CommandLineArguments(int argc, char** argv) {
  int n = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(::CommandLineToArgvW(::GetCommandLineW(), &n),
                                                             &::LocalFree);
  std::vector<CommandLineArgument> args;
  if (!wide) {  // no memory for the copy: the narrow form is all there is
    for (int i = 0; i < argc; ++i) args.push_back({argv[i], argv[i]});
    return args;
  }
  for (int i = 0; i < n; ++i) {
    const std::wstring_view arg = wide.get()[i];
    // A name the code page cannot hold keeps its '?': no file has it.
    std::string path = Narrow(::GetACP(), arg).value_or(std::string(arg.size(), '?'));
    args.push_back({Narrow(CP_UTF8, arg).value_or(path), std::move(path)});
  }
  return args;
}

}  // namespace platform
