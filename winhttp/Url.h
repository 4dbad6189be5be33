#pragma once
// Address splitting and escaping for the transfer component.
#include <cstdint>
#include <string>

namespace winhttp {

// Splits URL into its pieces with the platform's address parser, escapes
// decoded. An address in which "://" occurs nowhere is taken as an http
// address ("http://" goes in front); the test is for "://" anywhere, so one
// that holds it only in its query reaches the parser as it is. On success
// returns true with all seven outputs set (Port is the scheme's default when
// none is written: 80 http, 443 https, 21 ftp, 0 file). On failure returns
// false and leaves every output as it was.
bool SplitURL(const std::string& URL, std::string& Scheme, std::string& Host, std::string& Path,
              std::string& User, std::string& Password, std::string& Extra, uint16_t& Port);

// S with every byte that may not stand in a request line written as "%" and
// two upper-case hexadecimal digits: control characters, space, "#", "%", "*",
// "+", "<", ">" and every byte from 0x80. A "%" is escaped even when it already
// begins an escape. Everything else, 0x7F included, is copied.
std::string EscapeURL(const std::string& S);

}  // namespace winhttp
