/*
 * Splits a URL into scheme, user, password, host, port, path and extra, and reports failure
 * through the last error. Crack first cuts the raw text into views at its separators and only then
 * decodes each piece, so an escaped separator such as "%2F" becomes data and never moves a
 * boundary. The parts are filled along the way, but CrackUrl hands them out only if every step
 * succeeded.
 */
#include "platform/CrackUrl.h"

#include "platform/ErrorCodes.h"
#include "platform/LastError.h"

namespace platform {

namespace {

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Why a split failed; mapped onto the last error once, at the end.
enum class Fault { None, Invalid, TooLong };

// Decodes "%XX" escapes of `piece` into `out`. Fails for a result longer than
// `limit` and for a zero byte, raw or decoded.
Fault Decode(std::string_view piece, std::size_t limit, std::string& out) {
  // An escape needs two hex digits: "%2F" gives 2 * 16 + 15 = 47, a slash, while a "%" without
  // them is kept as it stands. The result is not decoded again, so "%2541" ends as "%41".
  out.clear();
  for (std::size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (c == '%' && i + 2 < piece.size() && HexValue(piece[i + 1]) >= 0 && HexValue(piece[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(piece[i + 1]) * 16 + HexValue(piece[i + 2]));
      i += 2;
    }
    if (c == '\0') return Fault::Invalid;
    // Tested before the append, so a result of exactly `limit` characters passes. The limit counts
    // decoded characters, not the three of an escape.
    if (out.size() == limit) return Fault::TooLong;
    out.push_back(c);
  }
  return Fault::None;
}

// Expects lower case, which Crack has produced by then; an unlisted scheme gets 0.
uint16_t DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

// Digits only, 1 to 65535; leading zeros allowed.
bool ParsePort(std::string_view text, uint16_t& port) {
  if (text.empty()) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked at each digit, so value is at most 65535 before the next multiplication and a long
    // run of digits cannot overflow it.
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

Fault Crack(std::string_view url, UrlParts& parts) {
  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(url[0])) return Fault::Invalid;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return Fault::Invalid;
  }
  if (colon > UrlLimits::kScheme) return Fault::TooLong;
  parts.scheme.clear();
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    parts.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  parts.port = DefaultPort(parts.scheme);

  std::string_view rest = url.substr(colon + 1);
  std::string_view user, password, host;
  // "file://C:/x" names drive C: as "file:///C:/x" does (the authority is
  // a drive, not a host), "file://C|/x" too.
  const bool driveAuthority = parts.scheme == "file" && rest.size() >= 4 && rest.substr(0, 2) == "//" &&
                              IsAlpha(rest[2]) && (rest[3] == ':' || rest[3] == '|') &&
                              (rest.size() == 4 || rest[4] == '/' || rest[4] == '\\');
  // Declared outside the branch because rest, and later path and extra, point into it until the
  // pieces are decoded.
  std::string drivePath;
  if (driveAuthority) {
    // Rebuilds the text as a path with an empty host, turning "|" into ":": "//C|/x" becomes
    // "/C:/x".
    drivePath = "/" + std::string(1, rest[2]) + ":" + std::string(rest.substr(4));
    rest = drivePath;
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    // The authority ends at the first of these characters, so an "@" or ":" in the path or query
    // is not taken for a part of it.
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    // A user name may hold an "@" of its own, so the host starts after the last one.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      // The first colon separates, so a password may hold more of them: "a:b:c" gives user "a" and
      // password "b:c".
      const std::size_t sep = userinfo.find(':');
      user = userinfo.substr(0, sep);
      if (sep != std::string_view::npos) password = userinfo.substr(sep + 1);
      authority.remove_prefix(at + 1);
    }

    std::string_view portText;
    bool hasPort = false;
    // A bracketed host has colons of its own, so the port is looked for only after the "]".
    // "[::1]:8080" gives host "[::1]", brackets kept, and port 8080.
    if (!authority.empty() && authority[0] == '[') {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return Fault::Invalid;
      host = authority.substr(0, close + 1);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return Fault::Invalid;
        portText = after.substr(1);
        hasPort = true;
      }
    } else {
      const std::size_t sep = authority.find(':');
      host = authority.substr(0, sep);
      if (sep != std::string_view::npos) {
        portText = authority.substr(sep + 1);
        hasPort = true;
      }
    }
    // "host:" names no port: the scheme's default stands.
    if (hasPort && !portText.empty() && !ParsePort(portText, parts.port)) return Fault::Invalid;
  }

  // The extra part keeps its leading character and runs to the end: "/a?b#c" gives path "/a" and
  // extra "?b#c".
  const std::size_t extraStart = rest.find_first_of("?#");
  const std::string_view path = rest.substr(0, extraStart);
  const std::string_view extra =
      extraStart == std::string_view::npos ? std::string_view() : rest.substr(extraStart);

  const struct {
    std::string_view piece;
    std::size_t limit;
    std::string* out;
  } pieces[] = {
      {host, UrlLimits::kHost, &parts.host},
      {user, UrlLimits::kUser, &parts.user},
      {password, UrlLimits::kPassword, &parts.password},
      {path, UrlLimits::kPath, &parts.path},
      {extra, UrlLimits::kExtra, &parts.extra},
  };
  // Stops at the first fault, so the order of the table decides which one is reported when several
  // pieces are bad.
  for (const auto& p : pieces) {
    const Fault fault = Decode(p.piece, p.limit, *p.out);
    if (fault != Fault::None) return fault;
  }
  return Fault::None;
}

}  // namespace

std::optional<UrlParts> CrackUrl(std::string_view url) {
  UrlParts parts;
  switch (Crack(url, parts)) {
    case Fault::None:
      return parts;
    case Fault::TooLong:
      SetLastError(kErrorNameTooLong);
      return std::nullopt;
    case Fault::Invalid:
      break;
  }
  SetLastError(kErrorInvalidArgument);
  return std::nullopt;
}

}  // namespace platform
