/*
 * Sends a request over WinInet hop by hop and gives out its answer afterwards. HttpRequest::Send
 * parses the caller's lines, sets the earlier answer aside and passes a WinInetHop to RunSend.
 * Each SendHop opens a new WinInet request through OpenHop, lets the Exchange pump send it, checks
 * TLS, judges the head and stores cookies. The RequestImpl holds what the calls share: the header
 * lines, the last answer and the current Exchange. Query and Read need a Send that succeeded, and
 * Read takes the body from that Exchange.
 */
#include <utility>

#include "HttpErrors.h"
#include "HttpExchange.h"
#include "HttpHandles.h"
#include "HttpSend.h"
#include "HttpTls.h"
#include "HttpUrl.h"
#include "platform/ErrorCodes.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"

namespace platform {

using http_detail::Answer;
using http_detail::Exchange;
using http_detail::HeaderList;
using http_detail::HeadVerdict;
using http_detail::Hop;
using http_detail::HopJudge;
using http_detail::HopLines;
using http_detail::InetHandle;
using http_detail::InetRef;
using http_detail::JoinedHeader;
using http_detail::Origin;
using http_detail::RequestImpl;
using http_detail::SameHeaderName;
using http_detail::Target;

namespace {

// Stands in for a connect, send or receive time-out the handle has no value for.
constexpr uint32_t kDefaultTimeoutMs = 60000;

// Collects bytes in `v` and puts out a letter for each 6 bits: "a:b" is 24 bits and gives "YTpi".
// A single "a" leaves 2 bits over, which are filled up with zeros, and gives "YQ==".
std::string Base64(const std::string& text) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : text) {
    // Old bits run off the top of `v` harmlessly: no more than 12 of the low bits are still wanted
    // here.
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

void SetNumber(HINTERNET h, DWORD option, DWORD value) {
  InternetSetOptionA(h, option, &value, sizeof value);
}

// The length counts the closing null. As in SetNumber, a refused option is not reported and the
// request goes on without it.
void SetText(HINTERNET h, DWORD option, const std::string& text) {
  InternetSetOptionA(h, option, const_cast<char*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

// Every line ends in CR LF, so further lines can be appended to the result as they are.
std::string LinesOf(const std::vector<HeaderList::Line>& lines) {
  std::string text;
  for (const auto& [name, value] : lines) text += name + ": " + value + "\r\n";
  return text;
}

// Names for the hop's server: after a 401 offering Basic they go at once;
// otherwise WinInet waits for the server to ask and picks the scheme.
void SetServerCredentials(HINTERNET req, const RequestImpl& r, const Hop& hop, const HopLines& added,
                          std::string& lines) {
  const auto names = ServerNamesFor(hop, r.params.flags, r.connection->user, r.connection->password,
                                    r.Text(HttpOption::Username), r.Text(HttpOption::Password));
  // The connection's own came with InternetConnect.
  if (!names || names->fromConnection) return;
  // An Authorization line already among the added ones wins over Basic; the names then go in as
  // options below.
  if (names->basicNow && !added.Has("Authorization")) {
    lines += "Authorization: Basic " + Base64(names->user + ":" + names->password) + "\r\n";
    return;
  }
  SetText(req, INTERNET_OPTION_USERNAME, names->user);
  SetText(req, INTERNET_OPTION_PASSWORD, names->password);
}

// HttpOpenRequest for one hop, with its options and header lines. On
// failure returns nullptr with the last error set.
HINTERNET OpenHop(RequestImpl& r, const Hop& hop, const HopLines& added, Exchange& exchange,
                  InetRef& connection) {
  auto& session = r.Session();
  // The caller's connection carries its user and password, so only a hop at the own origin uses
  // it. Any other server gets a connection opened without names.
  if (hop.scope.AtOwnOrigin()) {
    connection = r.connection->inet;
  } else {
    HINTERNET c = InternetConnectA(session.inet->Get(), hop.target.origin.host.c_str(),
                                   hop.target.origin.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (c == nullptr) {
      SetLastError(http_detail::ErrorOfWinInet(::GetLastError()));
      return nullptr;
    }
    // With the session's handle as parent, this connection is closed before the session. The
    // caller holds the reference while the request is in use.
    connection = std::make_shared<InetHandle>(c, session.inet);
  }
  // Redirects and cookies are the layer's own (Http.h); a box never shows.
  DWORD flags =
      r.params.flags | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  // The hop's target decides, not the caller's flags: a redirect from http to https sets the bit,
  // one back to http clears it.
  if (hop.target.origin.secure)
    flags |= INTERNET_FLAG_SECURE;
  else
    flags &= ~static_cast<DWORD>(INTERNET_FLAG_SECURE);
  const bool relaxed =
      http_detail::RelaxesCertificates(r.params.flags, r.Number(HttpOption::SecurityFlags).value_or(0));
  if (relaxed) flags = http_detail::RelaxedOpenFlags(flags);
  std::vector<const char*> accept;
  for (const std::string& t : r.params.acceptTypes) accept.push_back(t.c_str());
  // WinInet reads the list up to a null pointer, so a size of 1 means no types were given and
  // nullptr is passed instead.
  accept.push_back(nullptr);
  HINTERNET req = HttpOpenRequestA(
      connection->Get(), hop.method.c_str(), hop.target.object.c_str(), "HTTP/1.1",
      r.params.referrer.empty() ? nullptr : r.params.referrer.c_str(),
      accept.size() > 1 ? accept.data() : nullptr, flags, reinterpret_cast<DWORD_PTR>(&exchange));
  if (req == nullptr) {
    SetLastError(http_detail::ErrorOfWinInet(::GetLastError()));
    return nullptr;
  }
  // 0 and 0xFFFFFFFF both mean no limit and come out as 0, the form SetLimits gets. WinInet is
  // given 0xFFFFFFFF for it below. An unset option yields 60000 in both places.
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
    // The caller's bits are added to those WinInet already set for the request; writing them alone
    // would clear the others.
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
  // Each line is added only when the caller has not given one of that name, so the caller's own
  // cache rules stand.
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
    // Nothing owns the handle yet, so it is closed here, after the error has been read.
    InternetCloseHandle(req);
    return nullptr;
  }
  // Returned as a bare handle: SendHop passes it on to Exchange::Send and does not close it
  // itself.
  return req;
}

// One hop on WinInet: a request of its own, sent by the pump; the layer's
// head reader judges the head WinInet hands back.
class WinInetHop final : public http_detail::HopSender {
 public:
  // `body` is only viewed, so it must stay valid as long as this object; HttpRequest::Send keeps
  // both within one call.
  WinInetHop(RequestImpl& r, std::string_view body) : r_(r), body_(body) {}

  // Returns true once a final head is in `answer`, a redirect included; false leaves the reason in
  // `error`. For an answer that is no redirect, the pump is also set to deliver the body.
  bool SendHop(const Hop& hop, HopJudge& judge, Answer& answer, uint32_t& error) override {
    interim_ = false;
    // The first hop starts the pump and later hops reuse it, unless a redirect came behind an
    // interim head and reset it.
    if (!exchange_) {
      exchange_ = Exchange::Start();
      if (!exchange_) {
        error = kErrorOutOfMemory;
        return false;
      }
      // Made current before anything blocks, so that Wake can reach the pump and Read finds it
      // later.
      r_.SetCurrent(exchange_);
    }
    InetRef connection;
    const HopLines added = hop.scope.Lines(r_.headers.Lines(), hop.extra);
    HINTERNET req = OpenHop(r_, hop, added, *exchange_, connection);
    if (req == nullptr) {
      error = GetLastError();
      return false;
    }
    std::string raw;
    bool sent = false;
    try {
      // The body is copied, since a caller that gives up leaves the pump running and its buffer
      // may then be gone.
      sent = exchange_->Send(connection, req, LinesOf(added.extra),
                             hop.withBody ? std::string(body_) : std::string(), r_, raw, error);
    } catch (const ThreadKilled&) {
      // Marks the request before the kill travels on, so a later Send fails with kErrorCancelled.
      r_.dead = true;
      throw;
    }
    // The connection must meet the TLS floor, whatever the options relax.
    if (sent && hop.target.origin.secure && (error = http_detail::TlsFloorError(req)) != 0) {
      // This comes before the head is judged, so no answer or cookie is taken from a connection
      // below the floor.
      exchange_->Abandon(error);
      sent = false;
    }
    if (!sent) return false;
    // The request went out and its head is in.
    HeadVerdict verdict = http_detail::JudgeHead(raw, answer);
    if (verdict == HeadVerdict::Interim) verdict = HeadAfterInterim(raw, answer, error);
    // An error set while reading on is kept. Otherwise a head of nothing but line ends counts as a
    // reset connection, and one with any other text as a bad answer.
    if (verdict != HeadVerdict::Final) {
      // WinInet hands over an empty head when the connection ended before any answer.
      if (error == 0)
        error = raw.find_first_not_of("\r\n") == std::string::npos ? kErrorConnectionReset : kErrorBadAnswer;
      exchange_->Abandon(error);
      return false;
    }
    // Done before the redirect check, so cookies set by a redirect are already in the jar when the
    // next hop builds its Cookie line.
    if ((r_.params.flags & HttpOpen::kNoCookies) == 0) {
      std::vector<std::string> set;
      for (const auto& [k, v] : answer.headers)
        if (SameHeaderName(k, "Set-Cookie")) set.push_back(v);
      if (!set.empty()) r_.Session().cookies.Take(hop.target.origin.host, hop.target.object, set);
    }
    if (judge.IsRedirect(answer)) {
      // The pump has read into this answer's body: the next hop gets a pump of its own.
      if (interim_) {
        exchange_->Abandon(kErrorCancelled);
        exchange_.reset();
      }
      return true;
    }
    // These answers have no body whatever they announce: a HEAD answer with Content-Length 500 is
    // framed as 0 bytes, so Read does not wait for them.
    const bool bodyless = hop.method == "HEAD" || answer.status == 204 || answer.status == 304;
    if (!interim_)
      exchange_->StartBody(bodyless ? std::optional<uint64_t>(0) : answer.length);
    else
      exchange_->Reframe(std::move(rest_), bodyless ? std::optional<uint64_t>(0) : answer.length);
    // The body was already started while looking for the real head, so it was reframed with the
    // bytes left over instead of started again.
    interim_ = false;
    return true;
  }

  std::optional<Target> Resolve(const Target& from, const std::string& location) override {
    return http_detail::ResolveTarget(from, location);
  }
  void DropAnswer() override {
    if (exchange_) exchange_->Drop();
  }
  void Abandon(uint32_t error) override {
    if (exchange_) exchange_->Abandon(error);
  }
  // A context of 0 means the caller asked for no notices.
  void Redirected(const std::string& url) override {
    if (r_.params.context != 0) r_.Session().Notify(r_.params.context, HttpStatus::Redirect, url);
  }

 private:
  // WinInet may hand over an interim (1xx) head as the answer: the real head
  // then comes as the first bytes of its body, read here through the same
  // reader and limits. What follows it is the body.
  HeadVerdict HeadAfterInterim(const std::string& interimHead, Answer& answer, uint32_t& error) {
    interim_ = true;
    // No length is given, as the interim head says nothing about the size of what follows.
    exchange_->StartBody(std::nullopt);
    http_detail::HeadReader reader;
    std::string line;
    // Feeds the interim head to the reader first, so that it goes on from there with the lines
    // still to come.
    for (char c : interimHead) {
      line += c;
      if (c != '\n') continue;
      reader.Take(line);
      line.clear();
    }
    char block[4096];
    for (;;) {
      std::size_t n = 0;
      bool ok = false;
      try {
        ok = exchange_->Read(block, sizeof block, n, r_, error, false);
      } catch (const ThreadKilled&) {
        r_.dead = true;
        throw;
      }
      if (!ok) return HeadVerdict::Bad;
      // The stream ended before a final head came.
      if (n == 0) {
        error = kErrorConnectionReset;
        return HeadVerdict::Bad;
      }
      // `line` lives across blocks: "HTTP/1.1 20" at the end of one and "0 OK" at the start of the
      // next still make one line.
      for (std::size_t i = 0; i < n; ++i) {
        line += block[i];
        if (block[i] != '\n') continue;
        switch (reader.Take(line)) {
          case http_detail::HeadReader::Step::More:
            line.clear();
            // Goes on with the byte loop, whereas the break for Final only leaves the switch and
            // reaches the code below it.
            continue;
          case http_detail::HeadReader::Step::Bad:
            return HeadVerdict::Bad;
          case http_detail::HeadReader::Step::Final:
            break;
        }
        answer = reader.Answer();
        // WinInet frames what follows by the interim head: no chunked body it could undo.
        if (!JoinedHeader(answer.headers, "Transfer-Encoding").empty()) return HeadVerdict::Bad;
        // Keeps what was read past the head: with n = 100 and the last line end at i = 59, the 40
        // bytes from 60 on are body.
        rest_.assign(block + i + 1, n - i - 1);
        return HeadVerdict::Final;
      }
      // The reader sees whole lines only, so a line that never ends has to be bounded here.
      if (line.size() > http_detail::kMaxHeadBytes) return HeadVerdict::Bad;
    }
  }

  RequestImpl& r_;
  const std::string_view body_;
  // Shared with the RequestImpl; null before the first hop, hence the checks in DropAnswer and
  // Abandon.
  std::shared_ptr<Exchange> exchange_;
  // True from the moment the body is started in search of the real head until SendHop has dealt
  // with that answer.
  bool interim_ = false;
  std::string rest_;  // body bytes read with the head after an interim one
};

}  // namespace

// Null for an empty handle; the callers check for it.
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
  // Emptied before the send, so after a failure Query and Read do not serve the old answer. The
  // old values still go into SendStart.
  const std::optional<Answer> previous = std::exchange(r->answer, std::nullopt);
  const std::optional<Origin> previousOrigin = std::exchange(r->answeredBy, std::nullopt);
  // Ends the earlier pump, whose unread body is given up.
  r->SetCurrent(nullptr);

  const auto& c = *r->connection;
  const http_detail::SendStart start(r->params, c.host, c.port, r->Session().params.flags, body, extra,
                                     previous, previousOrigin);
  WinInetHop hop(*r, body);
  Answer answer;
  Origin answeredBy;
  uint32_t error = 0;
  if (!http_detail::RunSend(hop, start, answer, answeredBy, error)) {
    SetLastError(error);
    return false;
  }
  // Stored only on success. A failed send may leave its Exchange current, which is why Read looks
  // at `answer` too.
  r->answeredBy = answeredBy;
  r->answer = std::move(answer);
  return true;
}

std::optional<std::string> HttpRequest::Query(HttpInfo level, std::size_t bufferSize) const {
  return http_detail::QueryAnswer(
      Impl(), bufferSize, [](const RequestImpl& r) { return r.answer.has_value(); },
      [&](const RequestImpl& r) { return r.answer->Value(level); });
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
  // The copy keeps the Exchange alive during the read, even if another one becomes current.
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
