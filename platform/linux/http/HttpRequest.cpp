/*
 * Carries a request from its public handle down to the libcurl exchange. Send drops the former
 * answer, stores the body on the request and gives RunSend a hop sender, which configures, starts
 * and awaits one transfer for a hop. Query and Read then work on the final answer that the
 * exchange still holds, so they depend on a Send that got one. Failures reach the caller through
 * the last error.
 */
#include <cerrno>
#include <utility>

#include "HttpHandles.h"
#include "HttpSend.h"
#include "HttpSetup.h"
#include "HttpUrl.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"

namespace platform {

using http_detail::Answer;
using http_detail::BlockVerdict;
using http_detail::HeaderList;
using http_detail::Hop;
using http_detail::HopAuth;
using http_detail::HopJudge;
using http_detail::Limits;
using http_detail::RequestImpl;
using http_detail::Target;

namespace {

// One hop on the request's easy handle: libcurl sends it and parses the
// head; the layer's head reader judges each block as it comes.
class CurlHop final : public http_detail::HopSender {
 public:
  explicit CurlHop(RequestImpl& r) : r_(r) {}

  bool SendHop(const Hop& hop, HopJudge& judge, Answer& answer, uint32_t& error) override {
    HopAuth auth;
    Limits limits;
    if (!ConfigureHop(r_, hop, auth, limits)) {
      error = GetLastError();
      return false;
    }
    std::optional<Answer> redirect;
    // Runs inside the header callback, once for each completed block, while WaitHeaders drives the
    // transfer. It refers to locals of this call, so it must not run after SendHop has returned.
    auto verdict = [&](const Answer& a) {
      if (judge.IsRedirect(a)) {
        redirect = a;
        return BlockVerdict::Redirect;
      }
      // Without the matching probe flag a 401 or 407 is the caller's answer at once.
      if ((a.status == 401 && auth.serverProbe) || (a.status == 407 && auth.proxyProbe))
        return BlockVerdict::Probe;
      return BlockVerdict::Final;
    };
    // The exchange applies the send limit while fewer bytes than this have gone out; with 0 it
    // uses the receive limit from the start.
    const curl_off_t upload = hop.withBody ? static_cast<curl_off_t>(r_.body.size()) : 0;
    if (!r_.exchange.Start(verdict, upload, limits) || !r_.exchange.WaitHeaders()) {
      error = GetLastError();
      return false;
    }
    if (r_.exchange.HeadersDone()) {
      // A final answer outranks a redirect seen earlier in the same transfer, so the target noted
      // for that redirect is dropped.
      judge.Next().reset();
      answer = r_.exchange.Final();
      return true;
    }
    // WaitHeaders succeeded without a final answer, so the transfer has ended and the redirect's
    // body is drained. The target stays set in the judge.
    if (redirect && judge.Next()) {
      answer = std::move(*redirect);
      return true;
    }
    judge.Next().reset();
    // The transfer ended without an answer for the caller.
    const CURLcode rc = r_.exchange.Result();
    long connectCode = 0;
    lib::curl_easy_getinfo(r_.exchange.Easy(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // A proxy that refuses the tunnel makes the transfer fail, yet its status is an answer: a 403
    // to CONNECT is stored as a final answer with status 403, so Query finds it too.
    if (rc != CURLE_OK && connectCode >= 400) {
      r_.exchange.SetFinal(Answer::FromStatus(static_cast<int>(connectCode)));
      answer = r_.exchange.Final();
      return true;
    }
    // CURLE_OK would translate to 0, which is no error code, so an end without an answer is
    // EPROTO.
    error = rc == CURLE_OK ? EPROTO : r_.exchange.EndError();
    return false;
  }

  std::optional<Target> Resolve(const Target& from, const std::string& location) override {
    return http_detail::ResolveTarget(from, location);
  }

  void Redirected(const std::string& url) override {
    if (r_.params.context != 0) r_.Session().Notify(r_.params.context, HttpStatus::Redirect, url);
  }

 private:
  RequestImpl& r_;
};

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
  // Parsed before anything is reset: malformed extra headers leave the previous answer in place.
  if (!HeaderList::Parse(extraHeaders, extra)) {
    SetLastError(EINVAL);
    return false;
  }
  // Copied out because Reset wipes it, and the new send still takes the previous answer and its
  // origin into account. The exchange on the next line also leaves no origin behind if this send
  // fails.
  const std::optional<Answer> previous =
      r->exchange.HeadersDone() ? std::optional<Answer>(r->exchange.Final()) : std::nullopt;
  const auto previousOrigin = std::exchange(r->answeredBy, std::nullopt);
  r->exchange.Reset();
  // Must follow Reset, which detaches the old transfer: libcurl reads the body in place, so
  // replacing it earlier could pull the bytes from under it.
  r->body.assign(body);

  const auto& c = *r->connection;
  const http_detail::SendStart start(r->params, c.host, c.port, r->Session().params.flags, body, extra,
                                     previous, previousOrigin);
  CurlHop hop(*r);
  Answer answer;
  http_detail::Origin answeredBy;
  uint32_t error = 0;
  if (!http_detail::RunSend(hop, start, answer, answeredBy, error)) {
    SetLastError(error);
    return false;
  }
  r->answeredBy = answeredBy;
  return true;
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
