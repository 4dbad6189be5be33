/*
 * Splits addresses through the platform's parser and percent-encodes text one byte at a time. The
 * two public functions share no state and do not call each other.
 */
#include "winhttp/Url.h"

#include <utility>

#include "platform/CrackUrl.h"

namespace winhttp {

bool SplitURL(const std::string& URL, std::string& Scheme, std::string& Host, std::string& Path,
              std::string& User, std::string& Password, std::string& Extra, uint16_t& Port) {
  const std::string address = URL.find("://") == std::string::npos ? "http://" + URL : URL;
  auto parts = platform::CrackUrl(address);
  // Returning before the first assignment is what keeps the outputs unchanged on failure.
  if (!parts) return false;
  Scheme = std::move(parts->scheme);
  Host = std::move(parts->host);
  Path = std::move(parts->path);
  User = std::move(parts->user);
  Password = std::move(parts->password);
  Extra = std::move(parts->extra);
  Port = parts->port;
  return true;
}

namespace {

// Bit n stands for the character 0x20 + n: space # % * + < >.
constexpr uint32_t kEscapedFrom20 = 0x50000C29;

bool NeedsEscape(unsigned char b) {
  if (b < 0x20 || b >= 0x80) return true;
  // For "%" (0x25) the shift is 5 and bit 5 of the mask is set; for "A" this line is never
  // reached.
  if (b < 0x40) return (kEscapedFrom20 >> (b - 0x20)) & 1u;
  return false;
}

}  // namespace

std::string EscapeURL(const std::string& S) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(S.size());
  for (const char c : S) {
    // Plain char may be signed; without the cast a byte such as 0xE9 could turn negative and break
    // the range tests and the kHex index.
    const auto b = static_cast<unsigned char>(c);
    if (NeedsEscape(b)) {
      result.push_back('%');
      result.push_back(kHex[b >> 4]);
      result.push_back(kHex[b & 0x0F]);
    } else {
      result.push_back(c);
    }
  }
  return result;
}

}  // namespace winhttp
