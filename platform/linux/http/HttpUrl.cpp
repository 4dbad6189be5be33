/*
 * Reads and joins addresses with libcurl's own parser. ResolveTarget applies a redirect to the
 * address it came from, then hands the result to OriginOf, which lets through http and https only.
 */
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
  // libcurl allocates the text; the owner releases it on every return.
  const CurlText owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace

std::optional<Origin> OriginOf(const std::string& url) {
  CurlUrl u(lib::curl_url());
  // Other schemes may parse here, so that the test below is what refuses them.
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

std::optional<Target> ResolveTarget(const Target& from, const std::string& location) {
  CurlUrl u(lib::curl_url());
  if (!u || lib::curl_url_set(u.get(), CURLUPART_URL, from.url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting an address on a handle that already holds one resolves it: "../b" against the path
  // /x/y/z gives /x/b.
  if (lib::curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Target t;
  // Flags 0 leave out a port that was not written; OriginOf fills it in, 443 for https.
  t.url = Part(u.get(), CURLUPART_URL, 0);
  const auto origin = OriginOf(t.url);
  if (t.url.empty() || !origin) return std::nullopt;
  t.origin = *origin;
  t.object = Part(u.get(), CURLUPART_PATH, 0);
  if (const std::string query = Part(u.get(), CURLUPART_QUERY, 0); !query.empty()) t.object += "?" + query;
  return t;
}

}  // namespace platform::http_detail
