#include "HttpSetup.h"

#include <cerrno>

#include "HttpHandles.h"
#include "HttpProxyBypass.h"
#include "HttpTls.h"
#include "platform/LastError.h"

namespace platform::http_detail {

namespace {

// Bytes libcurl reads from a socket at once.
constexpr long kReceiveBuffer = 64 * 1024;
constexpr uint32_t kDefaultTimeoutMs = 60000;

std::chrono::milliseconds Timeout(const RequestImpl& r, HttpOption o) {
  const uint32_t ms = r.Number(o).value_or(kDefaultTimeoutMs);
  return std::chrono::milliseconds(ms == 0xFFFFFFFFu ? 0 : ms);
}

// Appends a copy of `line`. On failure returns false; the list stays as it was.
bool Append(CurlHeaderLines& list, const std::string& line) {
  curl_slist* head = lib::curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;
  if (!list) list.reset(head);  // the first line makes the list; later ones go at its end
  return true;
}

// A header line as libcurl takes it: "Name;" sends a header with no value
// ("Name:" would remove one of libcurl's own).
std::string LineOf(const HeaderList::Line& l) {
  return l.second.empty() ? l.first + ";" : l.first + ": " + l.second;
}

CurlHeaderLines HeaderLines(const RequestImpl& r, const Hop& hop) {
  CurlHeaderLines list;
  bool ok = true;
  const HopLines added = hop.scope.Lines(r.headers.Lines(), hop.extra);
  for (const auto* lines : {&added.own, &added.extra})
    for (const auto& l : *lines) ok = ok && Append(list, LineOf(l));
  if (!added.Has("Accept")) {
    std::string accept;
    for (const std::string& t : r.params.acceptTypes) accept += (accept.empty() ? "" : ", ") + t;
    ok = ok && Append(list, accept.empty() ? "Accept:" : "Accept: " + accept);
  }
  if ((r.params.flags & (HttpOpen::kReload | HttpOpen::kPragmaNoCache)) != 0) {
    if (!added.Has("Pragma")) ok = ok && Append(list, "Pragma: no-cache");
    if (!added.Has("Cache-Control")) ok = ok && Append(list, "Cache-Control: no-cache");
  }
  // No "Expect: 100-continue" round trip, and no form type unless the caller names one.
  if (!added.Has("Expect")) ok = ok && Append(list, "Expect:");
  if (hop.withBody && !added.Has("Content-Type")) ok = ok && Append(list, "Content-Type:");
  if (!ok) return nullptr;
  return list;
}

void SetMethod(CURL* e, const RequestImpl& r, const Hop& hop) {
  if (hop.withBody) {
    lib::curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    lib::curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    if (hop.method != "POST") lib::curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "GET") {
    lib::curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    lib::curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    lib::curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
}

void SetServerCredentials(CURL* e, const RequestImpl& r, const Hop& hop, HopAuth& auth) {
  const auto names = ServerNamesFor(hop, r.params.flags, r.connection->user, r.connection->password,
                                    r.Text(HttpOption::Username), r.Text(HttpOption::Password));
  if (!names) return;
  lib::curl_easy_setopt(e, CURLOPT_USERNAME, names->user.c_str());
  lib::curl_easy_setopt(e, CURLOPT_PASSWORD, names->password.c_str());
  // Without a Basic offer the library waits for the server to ask and picks the scheme.
  lib::curl_easy_setopt(e, CURLOPT_HTTPAUTH, names->basicNow ? CURLAUTH_BASIC : CURLAUTH_ANY);
  auth.serverProbe = !names->basicNow;
}

void SetProxy(CURL* e, const RequestImpl& r, const Hop& hop, HopAuth& auth) {
  const HttpSessionParams& s = r.Session().params;
  lib::curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (s.access == HttpAccess::Direct) {
    lib::curl_easy_setopt(e, CURLOPT_PROXY, "");
    return;
  }
  if (s.access == HttpAccess::Proxy) {
    const bool bypass = ProxyBypass(s.bypass).Matches(hop.scope.Current().host, hop.scope.Current().port);
    const std::string proxy = bypass ? std::string() : "http://" + s.proxy;
    lib::curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    lib::curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    if (bypass) return;
  }
  const std::string user = r.Text(HttpOption::ProxyUsername).value_or("");
  const std::string password = r.Text(HttpOption::ProxyPassword).value_or("");
  if (user.empty() && password.empty()) return;
  lib::curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, user.c_str());
  lib::curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, password.c_str());
  const bool basic = ProxyBasicNow(hop);
  lib::curl_easy_setopt(e, CURLOPT_PROXYAUTH, basic ? CURLAUTH_BASIC : CURLAUTH_ANY);
  auth.proxyProbe = !basic;
}

// Returns true when some certificate check is relaxed.
bool SetTls(CURL* e, const RequestImpl& r) {
  const std::string& ca = r.Session().caFile;
  if (!ca.empty()) {
    lib::curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    lib::curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  const uint32_t flags = r.params.flags;
  const uint32_t security = r.Number(HttpOption::SecurityFlags).value_or(0);
  const bool anyName =
      (flags & HttpOpen::kIgnoreCertCnInvalid) != 0 || (security & kHttpSecurityIgnoreCertCnInvalid) != 0;
  unsigned relax = 0;
  if ((flags & HttpOpen::kIgnoreCertDateInvalid) != 0 || (security & kHttpSecurityIgnoreCertDateInvalid) != 0)
    relax |= kRelaxDate;
  if ((security & kHttpSecurityIgnoreUnknownCa) != 0) relax |= kRelaxAuthority;
  lib::curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  lib::curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, anyName ? 0L : 2L);
  SetUpTls(e, relax);
  return anyName || relax != 0;
}

}  // namespace

bool ConfigureHop(RequestImpl& r, const Hop& hop, HopAuth& auth, Limits& limits) {
  CURL* e = r.exchange.Easy();
  // The reset would lose (and leak) the list of cookie files of the last hop.
  lib::curl_easy_setopt(e, CURLOPT_COOKIEFILE, nullptr);
  lib::curl_easy_reset(e);
  lib::curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A close, kill or free during a name lookup leaves the lookup to end on
  // its own thread instead of waiting for it.
  lib::curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  lib::curl_easy_setopt(e, CURLOPT_URL, hop.target.url.c_str());
  lib::curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  lib::curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib::curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  lib::curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  lib::curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  lib::curl_easy_setopt(e, CURLOPT_SHARE, r.Session().share.Get());
  SetMethod(e, r, hop);

  CurlHeaderLines lines = HeaderLines(r, hop);
  if (!lines) {
    SetLastError(ENOMEM);
    return false;
  }
  r.headerLines = std::move(lines);
  lib::curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerLines.get());
  const std::string& agent = r.Session().params.agent;
  if (!agent.empty()) lib::curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  if (!r.params.referrer.empty()) lib::curl_easy_setopt(e, CURLOPT_REFERER, r.params.referrer.c_str());
  if ((r.params.flags & HttpOpen::kNoCookies) == 0) lib::curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");

  SetServerCredentials(e, r, hop, auth);
  SetProxy(e, r, hop, auth);
  const bool relaxed = SetTls(e, r);
  // A connection whose certificate was let through must not serve a strict
  // request later, so relaxed requests neither take nor leave connections.
  if ((r.params.flags & HttpOpen::kKeepConnection) == 0 || relaxed) {
    lib::curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    lib::curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  if (relaxed) lib::curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);

  limits.connect = Timeout(r, HttpOption::ConnectTimeout);
  limits.send = Timeout(r, HttpOption::SendTimeout);
  limits.receive = Timeout(r, HttpOption::ReceiveTimeout);
  if (limits.connect.count() > 0)
    lib::curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  return true;
}

}  // namespace platform::http_detail
