#pragma once
// Text as the system writes it, and as UTF-8. Names (a publisher, a signer)
// are compared as UTF-8 on every system; files and command lines arrive in
// the system's own form and are converted here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The offset of the first byte that is not part of well-formed UTF-8 (an
// overlong form, a surrogate, a code point above U+10FFFF or a sequence cut
// short count as broken); npos when the whole text is UTF-8.
size_t Utf8ErrorAt(std::string_view text);

// Appends the UTF-8 form of the code point `c` (a Unicode scalar value).
void AppendUtf8(std::string& out, uint32_t c);

// Text in the system's 8-bit code page (on Windows the ANSI code page, what
// its own editors save) as UTF-8. None where the system has no such code
// page (Linux, whose text is UTF-8) or a byte has no character in it.
std::optional<std::string> Utf8FromCodePage(std::string_view text);

// A UTF-8 file name in the form the system's file calls take (on Windows the
// ANSI code page; on Linux unchanged). None when a character has no form there.
std::optional<std::string> FileNameFromUtf8(std::string_view utf8);

// One argument of the program's command line.
struct CommandLineArgument {
  std::string text;  // as written, in UTF-8: for names
  std::string path;  // as the system's file calls take it: for file names
};

// The program's command line, its own name first. On Windows it is read
// from the system's wide text, not from `argv`, whose code page would lose
// what it cannot hold.
std::vector<CommandLineArgument> CommandLineArguments(int argc, char** argv);

}  // namespace platform
