#pragma once
// One send of a request, the same on every system: the hops it makes
// (redirects with their count, scheme rule and notice), whose credentials go
// on each, and the checks before the first. A backend supplies the hop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpAnswer.h"
#include "HttpCredentials.h"
#include "HttpHeaders.h"
#include "HttpHop.h"
#include "platform/Http.h"

namespace platform::http_detail {

// Redirects one send follows before it fails with kErrorTooManyRedirects.
inline constexpr int kMaxRedirects = 30;

// One hop of a send.
struct Hop {
  Target target;
  CredentialScope scope;  // where `target` leads, and which credentials go there
  std::string method;
  bool withBody = false;                                 // sends the request's body
  const std::vector<HeaderList::Line>* extra = nullptr;  // the send's own header lines
  const Answer* previous = nullptr;                      // the request's last answer, when any
};

class HopJudge;

// What a backend does for one hop: its system calls.
class HopSender {
 public:
  virtual ~HopSender() = default;
  // Sends `hop` as a request of its own and waits for its head. Every head
  // that is no interim one goes through `judge`; the first it does not take
  // for a redirect is the answer. On success returns true with that head (or
  // the redirect's) in `answer`, the body ready to read. On failure returns
  // false with `error` set (an ErrorCodes.h value).
  virtual bool SendHop(const Hop& hop, HopJudge& judge, Answer& answer, uint32_t& error) = 0;
  // The target a redirect from `from` to `location` (any reference) leads
  // to, through the system's address parser; none when it names no http or
  // https address with a host.
  virtual std::optional<Target> Resolve(const Target& from, const std::string& location) = 0;
  // A redirect is followed: its answer's body is not wanted.
  virtual void DropAnswer() {}
  // The send fails with `error` after the head of the hop.
  virtual void Abandon(uint32_t /*error*/) {}
  // The redirect notice, with the address the next hop goes to.
  virtual void Redirected(const std::string& url) = 0;
};

// Judges the heads of one hop: which one is a redirect to follow.
class HopJudge {
 public:
  HopJudge(HopSender& sender, const Target& current, uint32_t flags)
      : sender_(sender), current_(current), flags_(flags) {}
  // True when `a` is a redirect to follow: 301, 302, 303, 307 or 308 with a
  // Location, not handed to the caller by the open flags, to http or https,
  // and changing the scheme only when a flag allows it.
  bool IsRedirect(const Answer& a);
  std::optional<Target>& Next() { return next_; }

 private:
  HopSender& sender_;
  const Target& current_;
  const uint32_t flags_;
  std::optional<Target> next_;
};

// What one send starts from: the request opened on `host` and `port`, a
// session of `sessionFlags` (kHttpSession bits), the send's `body` and own
// lines (kept by reference), the request's last answer and its server.
struct SendStart {
  SendStart(const HttpRequestParams& request, const std::string& host, uint16_t port, uint32_t sessionFlags,
            std::string_view body, const std::vector<HeaderList::Line>& extra,
            const std::optional<Answer>& previous, std::optional<Origin> previousOrigin);
  Target first;
  uint32_t flags = 0;    // HttpOpen bits
  bool offline = false;  // the session works offline: nothing goes out
  std::string verb;
  bool hasBody = false;
  const std::vector<HeaderList::Line>* extra = nullptr;
  const Answer* previous = nullptr;
  std::optional<Origin> previousOrigin;
};

// Runs one send, hop by hop. On success returns true with the final answer
// and the origin of the server that gave it. On failure returns false with
// `error` set.
bool RunSend(HopSender& sender, const SendStart& start, Answer& answer, Origin& answeredBy, uint32_t& error);

// The names a hop's server gets, and how.
struct ServerNames {
  std::string user, password;
  bool basicNow = false;        // the hop answers a 401 that offered Basic: send them at once
  bool fromConnection = false;  // the connection's own, for its own origin
};
// `connUser`, `connPassword`: the connection's; `user`, `password`: set on the
// request, when they were. None when no names go to the hop's server
// (the open flags forbid it, or there are none for it).
std::optional<ServerNames> ServerNamesFor(const Hop& hop, uint32_t flags, const std::string& connUser,
                                          const std::string& connPassword,
                                          const std::optional<std::string>& user,
                                          const std::optional<std::string>& password);
// True when the hop answers a 407 that offered Basic: proxy names go at once.
bool ProxyBasicNow(const Hop& hop);

}  // namespace platform::http_detail
