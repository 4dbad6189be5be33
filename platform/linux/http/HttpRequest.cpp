#include <cerrno>
#include <utility>

#include "HttpHop.h"
#include "HttpInternal.h"
#include "HttpSetup.h"
#include "HttpUrl.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"

namespace platform {

using http_detail::AfterRedirect;
using http_detail::BlockVerdict;
using http_detail::HeaderList;
using http_detail::Hop;
using http_detail::HopAuth;
using http_detail::Limits;
using http_detail::RequestImpl;
using http_detail::Response;

namespace {

constexpr int kMaxRedirects = 30;

}  // namespace

RequestImpl* HttpRequest::Impl() const {
  return static_cast<RequestImpl*>(handle_.get());
}

uint32_t HttpRequest::OpenFlags() const {
  const RequestImpl* r = Impl();
  return r != nullptr ? r->params.flags : 0;
}

bool HttpRequest::AddHeaders(std::string_view block, HttpHeaderMode mode) {
  RequestImpl* r = Impl();
  return http_detail::AddHeaderBlock(r, r != nullptr ? &r->headers : nullptr, block, mode);
}

bool HttpRequest::Send(std::string_view extraHeaders, std::string_view body) {
  // The request outlives this call, whatever befalls its owner; past this copy
  // the owner is not read again, so it may be destroyed under the call.
  const auto keep = handle_;
  auto* r = static_cast<RequestImpl*>(keep.get());
  if (r == nullptr || r->IsClosed()) {
    SetLastError(EBADF);
    return false;
  }
  UnwindIfKilled();
  std::vector<HeaderList::Line> extra;
  if (!HeaderList::Parse(extraHeaders, extra)) {
    SetLastError(EINVAL);
    return false;
  }
  const Response previous = r->exchange.Final();
  const std::string previousUrl = std::exchange(r->answeredBy, {});
  r->exchange.Reset();
  if ((r->Session().params.flags & kHttpSessionOffline) != 0) {
    SetLastError(ENETDOWN);
    return false;
  }
  r->body.assign(body);

  const auto& c = *r->connection;
  const std::string url =
      http_detail::RequestUrl((r->params.flags & HttpOpen::kSecure) != 0, c.host, c.port, r->params.object);
  const auto origin = http_detail::OriginOf(url);
  if (!origin) {
    SetLastError(EINVAL);
    return false;
  }
  // Credentials given after a 401 are for the server that sent it, which
  // after a redirect is not the one the request started at.
  std::optional<http_detail::Origin> challenger;
  if (previous.Status() == 401) challenger = http_detail::OriginOf(previousUrl);
  http_detail::CredentialScope scope(*origin, challenger);
  const bool withBody = !body.empty() || r->params.verb == "POST";
  Hop hop{url, std::move(scope), r->params.verb, withBody, &extra, &previous};

  for (int redirects = 0;; ++redirects) {
    HopAuth auth;
    Limits limits;
    if (!ConfigureHop(*r, hop, auth, limits)) return false;
    std::optional<std::string> target;
    int redirectStatus = 0;
    auto verdict = [&](const Response& a) {
      if (auto t = http_detail::RedirectTarget(hop.url, a, r->params.flags)) {
        target = std::move(t);
        redirectStatus = a.Status();
        return BlockVerdict::Redirect;
      }
      if ((a.Status() == 401 && auth.serverProbe) || (a.Status() == 407 && auth.proxyProbe))
        return BlockVerdict::Probe;
      return BlockVerdict::Final;
    };
    const curl_off_t upload = hop.withBody ? static_cast<curl_off_t>(r->body.size()) : 0;
    if (!r->exchange.Start(verdict, upload, limits) || !r->exchange.WaitHeaders()) return false;
    if (r->exchange.HeadersDone()) {
      r->answeredBy = hop.url;
      return true;
    }

    if (target) {
      if (redirects >= kMaxRedirects) {
        SetLastError(ELOOP);
        return false;
      }
      if (r->params.context != 0) r->Session().Notify(r->params.context, HttpStatus::Redirect, *target);
      const auto server = http_detail::OriginOf(*target);
      if (!server) {
        SetLastError(EINVAL);
        return false;
      }
      AfterRedirect(hop, redirectStatus);
      hop.url = *target;
      hop.scope.Follow(*server);
      continue;
    }

    // The transfer ended without an answer for the caller.
    const CURLcode rc = r->exchange.Result();
    long connectCode = 0;
    lib::curl_easy_getinfo(r->exchange.Easy(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (rc != CURLE_OK && connectCode >= 400) {
      r->exchange.SetFinal(Response::FromStatus(static_cast<int>(connectCode)));
      r->answeredBy = hop.url;
      return true;
    }
    SetLastError(rc == CURLE_OK ? EPROTO : r->exchange.EndError());
    return false;
  }
}

std::optional<std::string> HttpRequest::Query(HttpInfo level, std::size_t bufferSize) const {
  return http_detail::QueryAnswer(
      Impl(), bufferSize, [](const RequestImpl& r) { return r.exchange.HeadersDone(); },
      [&](const RequestImpl& r) { return r.exchange.Final().Value(level); });
}

bool HttpRequest::Read(void* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  const auto keep = handle_;  // as in Send
  auto* r = static_cast<RequestImpl*>(keep.get());
  if (r == nullptr || r->IsClosed()) {
    SetLastError(EBADF);
    return false;
  }
  UnwindIfKilled();
  return r->exchange.Read(static_cast<char*>(buffer), size, count);
}

}  // namespace platform
