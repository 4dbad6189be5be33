#include "HttpUrl.h"

#include "CurlHandles.h"
#include "HttpHop.h"
#include "Imports.h"

namespace platform::http_detail {

namespace {

// The text of `part` (with the scheme's port when none is written); empty when there is none.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = CURLU_DEFAULT_PORT) {
  char* text = nullptr;
  if (lib::curl_url_get(u, part, &text, flags) != CURLUE_OK) return {};
  const CurlText owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace

std::string RequestUrl(bool secure, const std::string& host, uint16_t port, const std::string& object) {
  return OriginText(secure, host, port) + EscapedObject(object);
}

std::optional<Origin> OriginOf(const std::string& url) {
  CurlUrl u(lib::curl_url());
  if (!u || lib::curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  const std::string scheme = Part(u.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  Origin p;
  p.secure = scheme == "https";
  p.host = Part(u.get(), CURLUPART_HOST);
  p.port = static_cast<uint16_t>(std::atoi(Part(u.get(), CURLUPART_PORT).c_str()));
  return p;
}

std::optional<std::string> RedirectTarget(const std::string& currentUrl, const Response& answer,
                                          uint32_t flags) {
  if (!FollowsRedirect(answer.Status(), flags)) return std::nullopt;
  const auto location = answer.Header("Location");
  if (!location || location->empty()) return std::nullopt;
  CurlUrl u(lib::curl_url());
  if (!u || lib::curl_url_set(u.get(), CURLUPART_URL, currentUrl.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  // Relative references resolve against the current address.
  if (lib::curl_url_set(u.get(), CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  const auto from = OriginOf(currentUrl);
  if (!from || !RedirectSchemeAllowed(from->secure, Part(u.get(), CURLUPART_SCHEME), flags))
    return std::nullopt;
  std::string target = Part(u.get(), CURLUPART_URL, 0);
  if (target.empty()) return std::nullopt;
  return target;
}

}  // namespace platform::http_detail
