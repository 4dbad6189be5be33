/*
 * Decides which added header lines go out on a hop of a send. CredentialScope compares each hop's
 * origin with the request's own and with the challenger's, and Lines then filters by what Follow
 * has recorded. Follow must therefore run for every hop before Lines or the state queries are used
 * for it.
 */
#include "HttpCredentials.h"

#include <utility>

namespace platform::http_detail {

namespace {

uint16_t PortOf(const Origin& o) {
  if (o.port != 0) return o.port;
  return o.secure ? 443 : 80;
}

std::vector<HeaderList::Line> Kept(const std::vector<HeaderList::Line>& lines, bool withCredentials) {
  std::vector<HeaderList::Line> kept;
  for (const auto& line : lines)
    if (withCredentials || !CarriesCredentials(line.first)) kept.push_back(line);
  return kept;
}

}  // namespace

bool SameOrigin(const Origin& a, const Origin& b) {
  // Https with port 0 equals https with port 443, but http on 443 differs from https on 443
  // because the scheme is compared too.
  return a.secure == b.secure && PortOf(a) == PortOf(b) && SameHeaderName(a.host, b.host);
}

bool CarriesCredentials(std::string_view name) {
  return SameHeaderName(name, "Authorization") || SameHeaderName(name, "Cookie") ||
         SameHeaderName(name, "Proxy-Authorization");
}

bool HopLines::Has(std::string_view name) const {
  for (const auto* lines : {&own, &extra})
    for (const auto& line : *lines)
      if (SameHeaderName(line.first, name)) return true;
  return false;
}

CredentialScope::CredentialScope(Origin own, std::optional<Origin> challenger)
    : own_(std::move(own)), challenger_(std::move(challenger)) {
  // The first hop is the request's own origin, so left_ stays false and all lines are kept.
  Follow(own_);
}

void CredentialScope::Follow(const Origin& to) {
  current_ = to;
  atOwn_ = SameOrigin(to, own_);
  challenged_ = challenger_ && SameOrigin(to, *challenger_);
  // Only ever goes from false to true: a redirect from A to B and back to A sets atOwn_ again, yet
  // left_ still withholds the credential lines.
  left_ = left_ || !atOwn_;
}

HopLines CredentialScope::Lines(const std::vector<HeaderList::Line>& own,
                                const std::vector<HeaderList::Line>* extra) const {
  HopLines lines;
  lines.own = Kept(own, !left_);
  if (extra != nullptr) lines.extra = Kept(*extra, !left_);
  return lines;
}

}  // namespace platform::http_detail
