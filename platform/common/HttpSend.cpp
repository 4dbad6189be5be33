/*
 * Runs a send as a loop of hops until an answer is no redirect to follow. RunSend hands each hop
 * to the HopSender with a fresh HopJudge; the judge leaves the next target in `next_`, and RunSend
 * moves it into the hop for another round. The hop's credential scope moves along with the target,
 * and ServerNamesFor reads it to choose the names a server may get.
 */
#include "HttpSend.h"

#include <utility>

#include "platform/ErrorCodes.h"
#include "platform/HttpTypes.h"

namespace platform::http_detail {

bool HopJudge::IsRedirect(const Answer& a) {
  // Cleared first, so a refused head leaves no target behind from one judged before it.
  next_.reset();
  if (!FollowsRedirect(a.status, flags_)) return false;
  const auto location = FirstHeader(a.headers, "Location");
  if (!location || location->empty()) return false;
  auto t = sender_.Resolve(current_, *location);
  if (!t || t->origin.host.empty() ||
      !RedirectSchemeAllowed(current_.origin.secure, t->origin.secure ? "https" : "http", flags_))
    return false;
  next_ = std::move(t);
  return true;
}

// Keeps pointers to `lines` and `last`, so both must outlive the send.
SendStart::SendStart(const HttpRequestParams& request, const std::string& host, uint16_t port,
                     uint32_t sessionFlags, std::string_view body, const std::vector<HeaderList::Line>& lines,
                     const std::optional<Answer>& last, std::optional<Origin> lastOrigin)
    : first(FirstTarget((request.flags & HttpOpen::kSecure) != 0, host, port, request.object)),
      flags(request.flags),
      offline((sessionFlags & kHttpSessionOffline) != 0),
      verb(request.verb),
      hasBody(!body.empty()),
      extra(&lines),
      previous(last ? &*last : nullptr),
      previousOrigin(std::move(lastOrigin)) {}

bool RunSend(HopSender& sender, const SendStart& start, Answer& answer, Origin& answeredBy, uint32_t& error) {
  // Offline, nothing goes out; there is no cache to answer from.
  if (start.offline) {
    error = kErrorOffline;
    return false;
  }
  // Credentials given after a 401 are for the server that sent it, which
  // after a redirect is not the one the request started at.
  const bool challenged = start.previous != nullptr && start.previous->status == 401 && start.previousOrigin;
  CredentialScope scope(start.first.origin, challenged ? start.previousOrigin : std::nullopt);
  // A POST counts as having a body even when that is empty.
  const bool withBody = start.hasBody || start.verb == "POST";
  Hop hop{start.first, std::move(scope), start.verb, withBody, start.extra, start.previous};

  for (int redirects = 0;; ++redirects) {
    HopJudge judge(sender, hop.target, start.flags);
    if (!sender.SendHop(hop, judge, answer, error)) return false;
    if (!judge.Next()) {
      answeredBy = hop.target.origin;
      return true;
    }
    // The count starts at 0, so 30 redirects are followed and a redirect from the 31st hop fails
    // the send.
    if (redirects >= kMaxRedirects) {
      error = kErrorTooManyRedirects;
      sender.Abandon(error);
      return false;
    }
    // The address is read here, before the target is moved out of the judge below.
    sender.Redirected(judge.Next()->url);
    sender.DropAnswer();
    AfterRedirect(hop, answer.status);
    hop.target = std::move(*judge.Next());
    // Must come with each change of target, or the next hop's names would be chosen for the server
    // just left.
    hop.scope.Follow(hop.target.origin);
  }
}

std::optional<ServerNames> ServerNamesFor(const Hop& hop, uint32_t flags, const std::string& connUser,
                                          const std::string& connPassword,
                                          const std::optional<std::string>& user,
                                          const std::optional<std::string>& password) {
  if ((flags & HttpOpen::kNoAuth) != 0) return std::nullopt;
  // The connection's names are for its own host. Names set on the request
  // answer the server whose 401 came last (without one, the request's own
  // host); they go to no other.
  const bool own = hop.scope.AtOwnOrigin();
  ServerNames n;
  n.user = own ? connUser : std::string();
  n.password = own ? connPassword : std::string();
  n.fromConnection = !hop.scope.TakesRequestNames();
  if (!n.fromConnection) {
    // A user or password not set on the request keeps the connection's at its own origin and stays
    // empty elsewhere.
    n.user = user.value_or(n.user);
    n.password = password.value_or(n.password);
  }
  if (n.user.empty() && n.password.empty()) return std::nullopt;
  n.basicNow = hop.scope.Challenged() && hop.previous != nullptr && hop.previous->status == 401 &&
               OffersBasic(JoinedHeader(hop.previous->headers, "WWW-Authenticate"));
  return n;
}

bool ProxyBasicNow(const Hop& hop) {
  return hop.previous != nullptr && hop.previous->status == 407 &&
         OffersBasic(JoinedHeader(hop.previous->headers, "Proxy-Authenticate"));
}

}  // namespace platform::http_detail
