/*
 * Builds the request target and the full address of a send's first hop, and decides which
 * redirects may be followed. FirstTarget joins OriginText and the output of EscapedObject, so the
 * address carries the same escaped object that goes into the request line. The functions keep no
 * state.
 */
#include "HttpHop.h"

#include "platform/HttpTypes.h"

namespace platform::http_detail {

namespace {

// Characters that may stand raw in a request target. Everything else, "#"
// included (the object carries no fragment), goes out escaped.
bool SafeInTarget(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"':
    case '#':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string EscapedObject(const std::string& object) {
  std::string out;
  // Added before the loop, so an empty object becomes "/".
  if (object.empty() || object.front() != '/') out += '/';
  static const char* hex = "0123456789ABCDEF";
  for (size_t i = 0; i < object.size(); ++i) {
    const auto c = static_cast<unsigned char>(object[i]);
    // An escape is kept as written; a "%" that begins none stands for itself.
    const bool escape = c == '%' && i + 2 < object.size() && IsHex(object[i + 1]) && IsHex(object[i + 2]);
    // SafeInTarget lets "%" through, so it is tested apart: "%41" stays as it is, while the "%" of
    // "100%" becomes "%25".
    if (escape || (c != '%' && SafeInTarget(c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string OriginText(bool secure, const std::string& host, uint16_t port) {
  std::string url = secure ? "https://" : "http://";
  // The port comes separately, so a colon marks an IPv6 address: "::1" becomes "[::1]", and a host
  // already in brackets is left alone.
  url += host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
  if (port != 0) url += ":" + std::to_string(port);
  return url;
}

Target FirstTarget(bool secure, const std::string& host, uint16_t port, const std::string& object) {
  Target t;
  t.origin = {secure, host, port};
  t.object = EscapedObject(object);
  t.url = OriginText(secure, host, port) + t.object;
  return t;
}

bool FollowsRedirect(int status, uint32_t flags) {
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return redirect && (flags & HttpOpen::kNoAutoRedirect) == 0;
}

bool RedirectSchemeAllowed(bool fromSecure, std::string_view scheme, uint32_t flags) {
  if (scheme != "http" && scheme != "https") return false;
  const bool toSecure = scheme == "https";
  if (toSecure == fromSecure) return true;
  // The direction of the change picks the flag: from http to https it is kIgnoreRedirectToHttps,
  // the other way kIgnoreRedirectToHttp.
  return (flags & (toSecure ? HttpOpen::kIgnoreRedirectToHttps : HttpOpen::kIgnoreRedirectToHttp)) != 0;
}

}  // namespace platform::http_detail
