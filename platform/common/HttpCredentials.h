#pragma once
// Who gets a request's credentials, hop by hop of a send: the rule every
// backend follows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpHeaders.h"

namespace platform::http_detail {

// Where a hop leads: scheme, host and port, the parts that decide which
// server answers and whom credentials may go to.
struct Origin {
  bool secure = false;
  std::string host;
  uint16_t port = 0;  // 0: the scheme's default
};

// Same scheme, host (any case) and port, a port of 0 being the scheme's.
bool SameOrigin(const Origin& a, const Origin& b);

// True for an added header line that carries credentials (Authorization,
// Cookie, Proxy-Authorization; any case): it is for the origin it was added
// for.
bool CarriesCredentials(std::string_view name);

// The added header lines one hop sends: the request's own, then the send's.
struct HopLines {
  std::vector<HeaderList::Line> own;
  std::vector<HeaderList::Line> extra;
  bool Has(std::string_view name) const;
};

// The credentials of one send as its hops follow redirects.
class CredentialScope {
 public:
  // `own`: the origin the request was opened for. `challenger`: the origin
  // whose 401 was the request's last answer, when it was one.
  CredentialScope(Origin own, std::optional<Origin> challenger);

  // The next hop leads to `to`.
  void Follow(const Origin& to);
  const Origin& Current() const { return current_; }

  // The hop leads to the request's own origin: the connection's user name
  // and password go there alone.
  bool AtOwnOrigin() const { return atOwn_; }
  // The hop's server sent the last 401: the names given for it answer it,
  // and at once when it offered Basic.
  bool Challenged() const { return challenged_; }
  // The names set on the request go to the server whose 401 came last, or
  // without one to the request's own origin.
  bool TakesRequestNames() const { return challenger_ ? challenged_ : atOwn_; }

  // The added lines (`own`, and the send's `extra`, may be null) this hop
  // sends: all of them until a hop has led to another origin; from then on,
  // even back at the request's own, those that carry credentials stay home.
  HopLines Lines(const std::vector<HeaderList::Line>& own, const std::vector<HeaderList::Line>* extra) const;

 private:
  Origin own_;
  std::optional<Origin> challenger_;
  Origin current_;
  bool atOwn_ = true;
  bool challenged_ = false;
  bool left_ = false;  // some hop led to another origin
};

}  // namespace platform::http_detail
