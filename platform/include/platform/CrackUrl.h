#pragma once
// The address parser, in InternetCrackUrlA's place (called with ICU_ESCAPE and
// a buffer for each text piece).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The longest piece the parser hands out; a longer one makes it fail, as a
// too-small buffer makes the Windows call fail.
struct UrlLimits {
  static constexpr std::size_t kScheme = 32;
  static constexpr std::size_t kHost = 256;
  static constexpr std::size_t kUser = 128;
  static constexpr std::size_t kPassword = 128;
  static constexpr std::size_t kPath = 2048;
  static constexpr std::size_t kExtra = 2048;
};

struct UrlParts {
  std::string scheme;  // lower case, without ":"
  std::string host;    // an IPv6 literal keeps its brackets: "[::1]"
  std::string user;
  std::string password;
  std::string path;   // from the first "/" after the host up to "?" or "#"; may be empty
  std::string extra;  // the query or fragment with its leading "?" or "#"; may be empty
  uint16_t port = 0;  // as written; else 80 http, 443 https, 21 ftp, 0 any other scheme
};

// Splits `url` of the shape scheme:[//[user[:password]@]host[:port]]path[?query][#fragment].
// A "file" address whose authority is a drive ("file://C:/x", "file://C|/x")
// has no host: its path is "/C:/x", as for "file:///C:/x".
// Every "%" followed by two hexadecimal digits is decoded in every piece; any
// other "%" stays as it is. Blanks are accepted anywhere but in the scheme and
// the port, and are kept.
//
// On success returns the pieces. On failure returns nothing and sets the last
// error: kErrorInvalidArgument for an address without a usable scheme (none, empty, or with
// characters other than letters, digits, "+", "-", "." after a leading letter),
// a port that is not a number from 1 to 65535 (an empty port means the
// default), an unclosed "[" or anything but ":port" after "]", or a piece that holds
// a zero byte (raw or decoded, which would cut a name short); kErrorNameTooLong
// for a decoded piece longer than its limit.
//
// Windows: InternetCrackUrlA also fills a scheme number and ends each piece at
// a zero byte. Here the scheme comes back in lower case (so "HTTPS" and "https"
// mean the same to the caller), and a zero byte or a port above 65535 fails
// instead of cutting a name short or wrapping the port.
std::optional<UrlParts> CrackUrl(std::string_view url);

}  // namespace platform
