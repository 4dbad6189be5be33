#include "HttpUrl.h"

#include "CurlHandles.h"
#include "HttpHop.h"
#include "Imports.h"
#include "platform/HttpTypes.h"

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
  Origin p;
  p.scheme = Part(u.get(), CURLUPART_SCHEME);
  p.host = Part(u.get(), CURLUPART_HOST);
  p.port = std::atoi(Part(u.get(), CURLUPART_PORT).c_str());
  return p;
}

bool SameOrigin(const Origin& a, const Origin& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::optional<std::string> RedirectTarget(const std::string& currentUrl, const Response& answer,
                                          uint32_t flags) {
  const int s = answer.Status();
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
  if ((flags & HttpOpen::kNoAutoRedirect) != 0) return std::nullopt;
  const auto location = answer.Header("Location");
  if (!location || location->empty()) return std::nullopt;
  CurlUrl u(lib::curl_url());
  if (!u || lib::curl_url_set(u.get(), CURLUPART_URL, currentUrl.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  // Relative references resolve against the current address.
  if (lib::curl_url_set(u.get(), CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  const std::string to = Part(u.get(), CURLUPART_SCHEME);
  if (to != "http" && to != "https") return std::nullopt;
  const auto from = OriginOf(currentUrl);
  if (!from) return std::nullopt;
  if (from->scheme == "https" && to == "http" && (flags & HttpOpen::kIgnoreRedirectToHttp) == 0)
    return std::nullopt;
  if (from->scheme == "http" && to == "https" && (flags & HttpOpen::kIgnoreRedirectToHttps) == 0)
    return std::nullopt;
  std::string target = Part(u.get(), CURLUPART_URL, 0);
  if (target.empty()) return std::nullopt;
  return target;
}

}  // namespace platform::http_detail
