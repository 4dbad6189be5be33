// The address parser on InternetCrackUrlA. WinInet cuts the address into its
// pieces; the layer decodes them itself (a decoded zero byte would otherwise
// cut a name short) and checks what WinInet lets through: the scheme's
// characters, a port beyond 16 bits, the length of each piece.
#include "platform/Url.h"

#include <windows.h>
#include <wininet.h>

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

enum class Fault { None, Invalid, TooLong };

// Undoes the percent escapes of one piece. The limit counts decoded bytes, so "%41%42" uses two of
// it, and a piece of exactly limit bytes still passes. On a fault, out keeps what was decoded
// before it.
Fault Decode(std::string_view piece, std::size_t limit, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    // A '%' without two hex digits after it stays as written, so "%4" and "%zz" pass unchanged;
    // "%41" gives 4 * 16 + 1 = 65, 'A'.
    if (c == '%' && i + 2 < piece.size() && HexValue(piece[i + 1]) >= 0 && HexValue(piece[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(piece[i + 1]) * 16 + HexValue(piece[i + 2]));
      i += 2;
    }
    // Tested after decoding, so that "%00" is refused as well.
    if (c == '\0') return Fault::Invalid;
    if (out.size() == limit) return Fault::TooLong;
    out.push_back(c);
  }
  return Fault::None;
}

// Digits only, 1 to 65535; leading zeros allowed.
bool ParsePort(std::string_view text, uint16_t& port) {
  if (text.empty()) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested at each digit, so the next step starts from at most 65535 and reaches at most 655359,
    // far from overflowing 32 bits.
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// 0 stands for a scheme with no default here; the name must already be in lower case.
uint16_t DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

std::string_view PieceOf(const char* p, DWORD n) {
  return p == nullptr ? std::string_view() : std::string_view(p, n);
}

// Checks the scheme itself, lets WinInet find the pieces, then settles the port and decodes. On a
// fault parts may be half filled, and CrackUrl then drops it.
Fault Crack(std::string_view url, UrlParts& parts) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(url[0])) return Fault::Invalid;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return Fault::Invalid;
  }
  if (colon > UrlLimits::kScheme) return Fault::TooLong;
  if (url.find('\0') != std::string_view::npos) return Fault::Invalid;

  // WinInet's pointers lead into this copy, and the offsets below are counted from its start, so
  // it must live until the pieces are decoded.
  const std::string text(url);
  URL_COMPONENTSA c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUserNameLength = c.dwPasswordLength = c.dwUrlPathLength =
      c.dwExtraInfoLength = 1;  // pointers into `text`
  if (!InternetCrackUrlA(text.c_str(), static_cast<DWORD>(text.size()), 0, &c)) return Fault::Invalid;

  parts.scheme.clear();
  for (std::size_t i = 0; i < colon; ++i) {
    const char ch = url[i];
    parts.scheme.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  parts.port = DefaultPort(parts.scheme);
  std::string_view host = PieceOf(c.lpszHostName, c.dwHostNameLength);
  if (!host.empty()) {
    // An IPv6 literal keeps its brackets; a written port is checked here, as
    // WinInet's 16-bit field cannot tell 65536 from 0.
    std::size_t end = static_cast<std::size_t>(c.lpszHostName - text.c_str()) + host.size();
    std::size_t begin = static_cast<std::size_t>(c.lpszHostName - text.c_str());
    if (begin > 0 && text[begin - 1] == '[' && end < text.size() && text[end] == ']') {
      --begin;
      ++end;
      host = std::string_view(text).substr(begin, end - begin);
    }
    if (end < text.size() && text[end] == ':') {
      // In the same example stop is 15, so the port text has 15 - 12 - 1 = 2 characters, "81".
      const std::size_t stop = text.find_first_of("/?#", end + 1);
      const std::string_view portText = std::string_view(text).substr(
          end + 1, stop == std::string::npos ? std::string::npos : stop - end - 1);
      // An empty port text keeps the scheme's default set above.
      if (!portText.empty() && !ParsePort(portText, parts.port)) return Fault::Invalid;
    }
  }
  std::string_view path = PieceOf(c.lpszUrlPath, c.dwUrlPathLength);
  std::string_view extra = PieceOf(c.lpszExtraInfo, c.dwExtraInfoLength);
  const struct {
    std::string_view piece;
    std::size_t limit;
    std::string* out;
  } pieces[] = {
      {host, UrlLimits::kHost, &parts.host},
      {PieceOf(c.lpszUserName, c.dwUserNameLength), UrlLimits::kUser, &parts.user},
      {PieceOf(c.lpszPassword, c.dwPasswordLength), UrlLimits::kPassword, &parts.password},
      {path, UrlLimits::kPath, &parts.path},
      {extra, UrlLimits::kExtra, &parts.extra},
  };
  for (const auto& p : pieces) {
    const Fault fault = Decode(p.piece, p.limit, *p.out);
    if (fault != Fault::None) return fault;
  }
  return Fault::None;
}

}  // namespace

// A failure sets the last error: name too long for a scheme or piece over its limit, invalid
// argument for the rest.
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
