/*
 * Finds the next request target from a redirect's location. The reference is joined to the current
 * address, the absolute result is cut into scheme, host, port and path, and the address text is
 * rebuilt from those pieces. An empty location, a failed WinInet call, a scheme other than http or
 * https or an empty host ends the work with no target.
 */
#include "HttpUrl.h"

#include <windows.h>
#include <wininet.h>

#include <vector>

namespace platform::http_detail {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::optional<Target> ResolveTarget(const Target& current, const std::string& location) {
  if (location.empty()) return std::nullopt;
  // Relative references resolve against the current address.
  DWORD size = 0;
  const DWORD how = ICU_NO_ENCODE | ICU_NO_META;
  // With no buffer this call only reports the size needed; the second call writes the text and
  // sets size to its length without the terminator.
  InternetCombineUrlA(current.url.c_str(), location.c_str(), nullptr, &size, how);
  if (size == 0) return std::nullopt;
  std::vector<char> joined(size + 1);
  if (!InternetCombineUrlA(current.url.c_str(), location.c_str(), joined.data(), &size, how))
    return std::nullopt;
  const std::string url(joined.data(), size);

  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  const std::string scheme = Lower(std::string(parts.lpszScheme, parts.dwSchemeLength));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  Target t;
  t.origin.secure = scheme == "https";
  t.origin.host = std::string(parts.lpszHostName, parts.dwHostNameLength);
  if (t.origin.host.empty()) return std::nullopt;
  t.origin.port = parts.nPort;
  std::string object = std::string(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) object += std::string(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A fragment stays out of a request: "/a?b#c" becomes "/a?b".
  object = object.substr(0, object.find('#'));
  t.object = EscapedObject(object);
  t.url = OriginText(t.origin.secure, t.origin.host, t.origin.port) + t.object;
  return t;
}

}  // namespace platform::http_detail
