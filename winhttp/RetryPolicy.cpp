/*
 * Decides whether a failed attempt may be repeated, how long to pause first, and which validator a
 * resumed request can carry. The functions keep no state: the clock reading and the random source
 * come in as arguments, so equal inputs give equal results. A raw header block goes through
 * RetryAfterLine to RetryAfterDelay, whose optional result feeds RetryDelay. The header functions
 * return views into the caller's text, which must outlive them.
 */
#include "winhttp/RetryPolicy.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/ErrorCodes.h"

namespace winhttp {

namespace {

constexpr int64_t kFirstBackoffMs = 1000;
// HTTPDateToDateTime gives about 0 (moved by the zones) for a text that is
// no date; every real one lies far beyond.
constexpr TDateTime kNoDate = 2;

// A carriage return is cut only at the end, where HeaderLine leaves one after splitting at line
// feeds.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool RetriesStatus(int32_t status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

bool RetriesSendError(uint32_t lastError) {
  using namespace platform;
  // This is a list of exclusions, so an error code not named here counts as worth another try.
  return lastError != kErrorHostUnreachable && lastError != kErrorCertificateRejected &&
         lastError != kErrorOffline && lastError != kErrorTooManyRedirects && lastError != kErrorCancelled &&
         lastError != kErrorInterrupted;
}

std::optional<int64_t> RetryAfterDelay(std::string_view value, TDateTime answerDate, TDateTime now) {
  const std::string_view v = Trimmed(value);
  if (v.empty()) return std::nullopt;
  // Only digits get through, so a sign or a fraction is tried as a date instead, and stoll cannot
  // throw: twelve digits times 1000 still fit in 64 bits.
  if (v.find_first_not_of("0123456789") == std::string_view::npos) {
    // Seconds; a number past any sensible pause is simply far off.
    if (v.size() > 12) return INT64_MAX;
    return std::stoll(std::string(v)) * 1000;
  }
  const TDateTime at = HTTPDateToDateTime(std::string(v));
  if (at < kNoDate) return std::nullopt;
  const TDateTime base = answerDate >= kNoDate ? answerDate : now;
  // TDateTime counts days, so a date 30 seconds after its base gives 30000.
  const double ms = std::round((at - base) * 86400.0 * 1000.0);
  if (ms <= 0) return std::nullopt;
  return ms >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(ms);
}

int64_t RetryDelay(unsigned retry, std::optional<int64_t> retryAfterMs, int64_t maxDelayMs,
                   const std::function<double()>& jitter) {
  const int64_t cap = std::max<int64_t>(maxDelayMs, 0);
  // A wait beyond the cap is not shortened to it; it is dropped in favour of the backoff below.
  if (retryAfterMs && *retryAfterMs <= cap) return std::max<int64_t>(*retryAfterMs, 0);
  int64_t ceiling = kFirstBackoffMs;
  // With retry 4 and a cap of 5000 the ceiling goes 1000, 2000, 4000, 8000 and is then cut to
  // 5000.
  for (unsigned i = 1; i < retry && ceiling < cap; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, cap);
  const double j = std::clamp(jitter(), 0.0, 1.0);
  return std::min(static_cast<int64_t>(j * static_cast<double>(ceiling)), ceiling);
}

std::optional<std::string_view> HeaderLine(std::string_view rawHeaders, std::string_view name) {
  // The status line comes first and is no header.
  size_t at = rawHeaders.find('\n');
  // Here `at` is the line feed before the next line, so a block without one yields nothing.
  while (at != std::string_view::npos && at + 1 < rawHeaders.size()) {
    const size_t start = at + 1;
    const size_t end = rawHeaders.find('\n', start);
    const std::string_view line =
        rawHeaders.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameName(Trimmed(line.substr(0, colon)), name))
      return Trimmed(line.substr(colon + 1));
    at = end;
  }
  return std::nullopt;
}

std::optional<std::string_view> RetryAfterLine(std::string_view rawHeaders) {
  return HeaderLine(rawHeaders, "Retry-After");
}

std::optional<std::string_view> RangeValidator(std::optional<std::string_view> etag,
                                               std::optional<std::string_view> lastModified) {
  if (etag) {
    // A weak tag starts with W/ and fails the quote test, which leaves the date to be tried.
    const std::string_view e = Trimmed(*etag);
    if (e.size() >= 2 && e.front() == '"' && e.back() == '"') return e;
  }
  if (lastModified) {
    const std::string_view m = Trimmed(*lastModified);
    if (!m.empty() && HTTPDateToDateTime(std::string(m)) >= kNoDate) return m;
  }
  return std::nullopt;
}

}  // namespace winhttp
