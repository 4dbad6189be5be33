#pragma once
// When a failed attempt of a transfer is tried again, and after how long a
// pause: the rules of RetryCount and RetryMaxDelay, kept apart from the
// transfer so that a table can check them exactly.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "winhttp/HttpDate.h"

namespace winhttp {

// The answers a busy or failing server gives for a while: 408, 429, 500,
// 502, 503 and 504. Any other status is the answer, and is not asked again.
bool RetriesStatus(int32_t status);

// A send that failed with this last error (platform/ErrorCodes.h) may work
// again later: a refused, reset or timed-out connection does; a name that
// does not resolve, a rejected certificate, an offline session, a redirect
// loop or a stop do not.
bool RetriesSendError(uint32_t lastError);

// The pause a Retry-After value asks for, in milliseconds: delay-seconds, or
// an HTTP date measured from the answer's Date (`answerDate`, the server's
// own clock, so a client's wrong clock does no harm) or, without one, from
// `now`. Both dates are local TDateTimes as HTTPDateToDateTime gives them.
// Nothing for a value that is neither, and for a date not after its base.
std::optional<int64_t> RetryAfterDelay(std::string_view value, TDateTime answerDate, TDateTime now);

// The pause before retry `retry` (1 for the first): a Retry-After of at most
// `maxDelayMs` is waited as it is; otherwise (none, or further off) full
// jitter over the backoff, `jitter()` in [0, 1) times min(maxDelayMs,
// 1000 ms * 2^(retry - 1)), so that many clients cut off at the same moment
// come back spread out.
int64_t RetryDelay(unsigned retry, std::optional<int64_t> retryAfterMs, int64_t maxDelayMs,
                   const std::function<double()>& jitter);

// The value of the first header `name` (any case) in a block of header lines
// (RawHeadersCrlf, its status line first), trimmed; nothing when there is none.
std::optional<std::string_view> HeaderLine(std::string_view rawHeaders, std::string_view name);

// The Retry-After line of a block of header lines (RawHeadersCrlf), its value
// trimmed; nothing when there is none.
std::optional<std::string_view> RetryAfterLine(std::string_view rawHeaders);

// A validator a resumed request may name in If-Range: a strong ETag, else a
// Last-Modified date, else nothing (a weak ETag cannot vouch for bytes).
std::optional<std::string_view> RangeValidator(std::optional<std::string_view> etag,
                                               std::optional<std::string_view> lastModified);

}  // namespace winhttp
