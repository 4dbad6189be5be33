#include <utility>

#include "Exchange.h"
#include "HttpHop.h"
#include "HttpInternal.h"
#include "HttpTls.h"
#include "HttpUrl.h"
#include "WinInetErrors.h"
#include "platform/ErrorCodes.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"

namespace platform {

using http_detail::AfterRedirect;
using http_detail::Answer;
using http_detail::CredentialScope;
using http_detail::Exchange;
using http_detail::FirstHeader;
using http_detail::HeaderList;
using http_detail::HopLines;
using http_detail::InetHandle;
using http_detail::InetRef;
using http_detail::JoinedHeader;
using http_detail::OffersBasic;
using http_detail::OneContentLength;
using http_detail::Origin;
using http_detail::QueriedHeader;
using http_detail::RequestImpl;
using http_detail::SameHeaderName;
using http_detail::Target;
using http_detail::TrimBlanks;

namespace {

constexpr int kMaxRedirects = 30;
constexpr uint32_t kDefaultTimeoutMs = 60000;

// The head as WinInet hands it over; false when it is no HTTP answer or its
// Content-Length values are no number or differ (no trustworthy end).
bool ParseAnswer(const std::string& raw, Answer& a) {
  a.raw = raw;
  std::string_view rest = a.raw;
  bool first = true;
  while (!rest.empty()) {
    const size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
    if (first) {
      first = false;
      const size_t sp = line.find(' ');
      if (line.rfind("HTTP/", 0) != 0 || sp == std::string_view::npos || line.size() < sp + 4) return false;
      for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        a.status = a.status * 10 + (line[i] - '0');
      }
      continue;
    }
    if (line.empty()) continue;
    if ((line.front() == ' ' || line.front() == '\t') && !a.headers.empty()) {  // folded line
      a.headers.back().second += " " + std::string(TrimBlanks(line));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    a.headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                           std::string(TrimBlanks(line.substr(colon + 1))));
  }
  if (first) return false;
  std::optional<std::string_view> length;
  if (!OneContentLength(a.headers, length)) return false;
  if (length) {
    if (length->empty() || length->size() > 18) return false;
    uint64_t n = 0;
    for (char c : *length) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    a.length = n;
  }
  return true;
}

std::optional<std::string> ValueOf(const Answer& a, HttpInfo level) {
  if (level == HttpInfo::StatusCode) return std::to_string(a.status);
  if (level == HttpInfo::RawHeadersCrlf) return a.raw;
  return QueriedHeader(a.headers, level);
}

std::string Base64(const std::string& text) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : text) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += k[(v >> bits) & 63];
    }
  }
  if (bits > 0) out += k[(v << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

struct Hop {
  Target target;
  CredentialScope scope;  // where `target` leads, and which credentials go there
  std::string method;
  bool withBody = false;
  const std::vector<HeaderList::Line>* extra = nullptr;
  const Answer* challenge = nullptr;  // the request's last answer, when it was a 401
};

void SetNumber(HINTERNET h, DWORD option, DWORD value) {
  InternetSetOptionA(h, option, &value, sizeof value);
}

void SetText(HINTERNET h, DWORD option, const std::string& text) {
  InternetSetOptionA(h, option, const_cast<char*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

std::string LinesOf(const std::vector<HeaderList::Line>& lines) {
  std::string text;
  for (const auto& [name, value] : lines) text += name + ": " + value + "\r\n";
  return text;
}

// The connection's names are for its own host. Names set on the request
// answer the server whose 401 came last (without one, the request's own
// host); they go to no other. After a 401 offering Basic they go at once;
// otherwise WinInet waits for the server to ask and picks the scheme.
void SetServerCredentials(HINTERNET req, const RequestImpl& r, const Hop& hop, const HopLines& added,
                          std::string& lines) {
  if ((r.params.flags & HttpOpen::kNoAuth) != 0) return;
  // The connection's own, when any, came with InternetConnect.
  if (!hop.scope.TakesRequestNames()) return;
  const bool own = hop.scope.AtOwnOrigin();
  const std::string user = r.Text(HttpOption::Username).value_or(own ? r.connection->user : "");
  const std::string password = r.Text(HttpOption::Password).value_or(own ? r.connection->password : "");
  if (user.empty() && password.empty()) return;
  const bool basic = hop.scope.Challenged() && hop.challenge != nullptr &&
                     OffersBasic(JoinedHeader(hop.challenge->headers, "WWW-Authenticate"));
  if (basic && !added.Has("Authorization")) {
    lines += "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
    return;
  }
  SetText(req, INTERNET_OPTION_USERNAME, user);
  SetText(req, INTERNET_OPTION_PASSWORD, password);
}

// HttpOpenRequest for one hop, with its options and header lines. On
// failure returns nullptr with the last error set.
HINTERNET OpenHop(RequestImpl& r, const Hop& hop, const HopLines& added, Exchange& exchange,
                  InetRef& connection) {
  auto& session = r.Session();
  if (hop.scope.AtOwnOrigin()) {
    connection = r.connection->inet;
  } else {
    HINTERNET c = InternetConnectA(session.inet->Get(), hop.target.origin.host.c_str(),
                                   hop.target.origin.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (c == nullptr) {
      SetLastError(http_detail::ErrorOfWinInet(::GetLastError()));
      return nullptr;
    }
    connection = std::make_shared<InetHandle>(c, session.inet);
  }
  // Redirects and cookies are the layer's own (Http.h); a box never shows.
  DWORD flags =
      r.params.flags | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  if (hop.target.origin.secure)
    flags |= INTERNET_FLAG_SECURE;
  else
    flags &= ~static_cast<DWORD>(INTERNET_FLAG_SECURE);
  const bool relaxed =
      http_detail::RelaxesCertificates(r.params.flags, r.Number(HttpOption::SecurityFlags).value_or(0));
  if (relaxed) flags = http_detail::RelaxedOpenFlags(flags);
  std::vector<const char*> accept;
  for (const std::string& t : r.params.acceptTypes) accept.push_back(t.c_str());
  accept.push_back(nullptr);
  HINTERNET req = HttpOpenRequestA(
      connection->Get(), hop.method.c_str(), hop.target.object.c_str(), "HTTP/1.1",
      r.params.referrer.empty() ? nullptr : r.params.referrer.c_str(),
      accept.size() > 1 ? accept.data() : nullptr, flags, reinterpret_cast<DWORD_PTR>(&exchange));
  if (req == nullptr) {
    SetLastError(http_detail::ErrorOfWinInet(::GetLastError()));
    return nullptr;
  }
  const auto limit = [&r](HttpOption option) {
    const uint32_t ms = r.Number(option).value_or(kDefaultTimeoutMs);
    return ms == 0xFFFFFFFFu ? 0 : ms;
  };
  for (auto [option, winOption] : {std::pair{HttpOption::ConnectTimeout, INTERNET_OPTION_CONNECT_TIMEOUT},
                                   std::pair{HttpOption::SendTimeout, INTERNET_OPTION_SEND_TIMEOUT},
                                   std::pair{HttpOption::ReceiveTimeout, INTERNET_OPTION_RECEIVE_TIMEOUT}}) {
    const uint32_t ms = limit(option);
    SetNumber(req, winOption, ms == 0 ? 0xFFFFFFFFu : ms);
  }
  exchange.SetLimits(limit(HttpOption::ConnectTimeout), limit(HttpOption::SendTimeout),
                     limit(HttpOption::ReceiveTimeout));
  if (const uint32_t security = r.Number(HttpOption::SecurityFlags).value_or(0); security != 0) {
    DWORD current = 0;
    DWORD size = sizeof current;
    InternetQueryOptionA(req, INTERNET_OPTION_SECURITY_FLAGS, &current, &size);
    SetNumber(req, INTERNET_OPTION_SECURITY_FLAGS, current | security);
  }
  std::string lines = LinesOf(added.own);
  if (relaxed) lines += http_detail::kRelaxedLines;
  SetServerCredentials(req, r, hop, added, lines);
  if (session.params.access != HttpAccess::Direct) {
    if (auto user = r.Text(HttpOption::ProxyUsername)) SetText(req, INTERNET_OPTION_PROXY_USERNAME, *user);
    if (auto password = r.Text(HttpOption::ProxyPassword))
      SetText(req, INTERNET_OPTION_PROXY_PASSWORD, *password);
  }
  if ((r.params.flags & (HttpOpen::kReload | HttpOpen::kPragmaNoCache)) != 0) {
    if (!added.Has("Pragma")) lines += "Pragma: no-cache\r\n";
    if (!added.Has("Cache-Control")) lines += "Cache-Control: no-cache\r\n";
  }
  if ((r.params.flags & HttpOpen::kNoCookies) == 0 && !added.Has("Cookie")) {
    const std::string cookies = session.cookies.For(hop.target.origin.host, hop.target.object);
    if (!cookies.empty()) lines += "Cookie: " + cookies + "\r\n";
  }
  if (!lines.empty() &&
      !HttpAddRequestHeadersA(req, lines.c_str(), static_cast<DWORD>(lines.size()), HTTP_ADDREQ_FLAG_ADD)) {
    SetLastError(http_detail::ErrorOfWinInet(::GetLastError()));
    InternetCloseHandle(req);
    return nullptr;
  }
  return req;
}

}  // namespace

RequestImpl* HttpRequest::Impl() const {
  return static_cast<RequestImpl*>(handle_.get());
}

uint32_t HttpRequest::OpenFlags() const {
  const RequestImpl* r = Impl();
  return r != nullptr ? r->params.flags : 0;
}

bool HttpRequest::AddHeaders(std::string_view block, HttpHeaderMode mode) {
  // Kept by the layer and given to each WinInet request it opens
  // (HttpAddRequestHeaders), redirects included.
  RequestImpl* r = Impl();
  return http_detail::AddHeaderBlock(r, r != nullptr ? &r->headers : nullptr, block, mode);
}

bool HttpRequest::Send(std::string_view extraHeaders, std::string_view body) {
  // The request outlives this call, whatever befalls its owner; past this copy
  // the owner is not read again, so it may be destroyed under the call.
  const auto keep = handle_;
  auto* r = static_cast<RequestImpl*>(keep.get());
  if (r == nullptr || r->IsClosed()) {
    SetLastError(kErrorBadHandle);
    return false;
  }
  UnwindIfKilled();
  if (r->dead) {
    SetLastError(kErrorCancelled);
    return false;
  }
  std::vector<HeaderList::Line> extra;
  // HttpSendRequest takes the body's length in 32 bits: a longer body would go cut.
  if (!HeaderList::Parse(extraHeaders, extra) || body.size() > 0xFFFFFFFFu) {
    SetLastError(kErrorInvalidArgument);
    return false;
  }
  const std::optional<Answer> previous = std::exchange(r->answer, std::nullopt);
  const std::optional<Origin> previousOrigin = std::exchange(r->answeredBy, std::nullopt);
  r->SetCurrent(nullptr);
  // WinInet's offline mode would answer from its cache; there is none to ask.
  if ((r->Session().params.flags & kHttpSessionOffline) != 0) {
    SetLastError(kErrorOffline);
    return false;
  }
  auto exchange = Exchange::Start();
  if (!exchange) {
    SetLastError(kErrorOutOfMemory);
    return false;
  }
  r->SetCurrent(exchange);

  const auto& c = *r->connection;
  Target first =
      http_detail::FirstTarget((r->params.flags & HttpOpen::kSecure) != 0, c.host, c.port, r->params.object);
  // Credentials given after a 401 are for the server that sent it, which
  // after a redirect is not the one the request started at.
  const bool challenged = previous && previous->status == 401 && previousOrigin;
  CredentialScope scope(first.origin, challenged ? previousOrigin : std::nullopt);
  const bool withBody = !body.empty() || r->params.verb == "POST";
  Hop hop{std::move(first), std::move(scope), r->params.verb,
          withBody,         &extra,           challenged ? &*previous : nullptr};

  for (int redirects = 0;; ++redirects) {
    InetRef connection;
    const HopLines added = hop.scope.Lines(r->headers.Lines(), hop.extra);
    HINTERNET req = OpenHop(*r, hop, added, *exchange, connection);
    if (req == nullptr) return false;
    std::string raw;
    uint32_t error = 0;
    bool sent = false;
    try {
      sent = exchange->Send(connection, req, LinesOf(added.extra),
                            hop.withBody ? std::string(body) : std::string(), *r, raw, error);
    } catch (const ThreadKilled&) {
      r->dead = true;
      throw;
    }
    if (sent && hop.target.origin.secure) error = http_detail::TlsFloorError(req);
    if (sent && error != 0) {
      exchange->Abandon(error);
      sent = false;
    }
    if (!sent) {
      SetLastError(error);
      return false;
    }
    Answer answer;
    if (!ParseAnswer(raw, answer)) {
      // WinInet hands over an empty head when the connection ended before any answer.
      const uint32_t e =
          raw.find_first_not_of("\r\n") == std::string::npos ? kErrorConnectionReset : kErrorBadAnswer;
      exchange->Abandon(e);
      SetLastError(e);
      return false;
    }
    if ((r->params.flags & HttpOpen::kNoCookies) == 0) {
      std::vector<std::string> set;
      for (const auto& [k, v] : answer.headers)
        if (SameHeaderName(k, "Set-Cookie")) set.push_back(v);
      if (!set.empty()) r->Session().cookies.Take(hop.target.origin.host, hop.target.object, set);
    }
    std::optional<Target> next;
    if (http_detail::FollowsRedirect(answer.status, r->params.flags))
      if (auto location = FirstHeader(answer.headers, "Location"))
        next = http_detail::RedirectTarget(hop.target, *location, r->params.flags);
    if (!next) {
      const bool bodyless = hop.method == "HEAD" || answer.status == 204 || answer.status == 304;
      exchange->StartBody(bodyless ? std::optional<uint64_t>(0) : answer.length);
      r->answeredBy = hop.target.origin;
      r->answer = std::move(answer);
      return true;
    }
    if (redirects >= kMaxRedirects) {
      exchange->Abandon(kErrorTooManyRedirects);
      SetLastError(kErrorTooManyRedirects);
      return false;
    }
    if (r->params.context != 0) r->Session().Notify(r->params.context, HttpStatus::Redirect, next->url);
    exchange->Drop();
    AfterRedirect(hop, answer.status);
    hop.target = std::move(*next);
    hop.scope.Follow(hop.target.origin);
  }
}

std::optional<std::string> HttpRequest::Query(HttpInfo level, std::size_t bufferSize) const {
  return http_detail::QueryAnswer(
      Impl(), bufferSize, [](const RequestImpl& r) { return r.answer.has_value(); },
      [&](const RequestImpl& r) { return ValueOf(*r.answer, level); });
}

bool HttpRequest::Read(void* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  const auto keep = handle_;  // as in Send
  auto* r = static_cast<RequestImpl*>(keep.get());
  if (r == nullptr || r->IsClosed()) {
    SetLastError(kErrorBadHandle);
    return false;
  }
  UnwindIfKilled();
  const auto exchange = r->Current();
  if (!r->answer || !exchange) {
    SetLastError(r->dead ? kErrorCancelled : kErrorNotConnected);
    return false;
  }
  uint32_t error = 0;
  bool ok = false;
  try {
    ok = exchange->Read(static_cast<char*>(buffer), size, count, *r, error);
  } catch (const ThreadKilled&) {
    r->dead = true;
    throw;
  }
  if (!ok) SetLastError(error);
  return ok;
}

}  // namespace platform
