// Which failed attempts are tried again and after what pause: each input
// with the answer it must give, the jitter drawn from a table so that every
// pause is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ErrorCodes.h"
#include "winhttp/HttpDate.h"
#include "winhttp/RetryPolicy.h"

namespace {

using namespace winhttp;

std::string Show(const std::optional<int64_t>& v) {
  return v ? std::to_string(*v) : "none";
}

TEST(RetryPolicy, StatusesAndSendErrors) {
  for (int status : {408, 429, 500, 502, 503, 504}) EXPECT_TRUE(RetriesStatus(status)) << status;
  // Answers that stay what they are when asked again.
  for (int status : {-1, 0, 200, 206, 301, 304, 400, 401, 403, 404, 407, 410, 416, 501, 505, 599})
    EXPECT_FALSE(RetriesStatus(status)) << status;

  using namespace platform;
  for (uint32_t e : {kErrorConnectionRefused, kErrorConnectionReset, kErrorTimedOut, kErrorNotConnected,
                     kErrorBadAnswer, uint32_t{0}})
    EXPECT_TRUE(RetriesSendError(e)) << e;
  for (uint32_t e : {kErrorHostUnreachable, kErrorCertificateRejected, kErrorOffline, kErrorTooManyRedirects,
                     kErrorCancelled, kErrorInterrupted})
    EXPECT_FALSE(RetriesSendError(e)) << e;
}

TEST(RetryPolicy, RetryAfterValues) {
  const TDateTime date = HTTPDateToDateTime("Fri, 18 Dec 2026 06:00:00 GMT");
  const TDateTime clientNow = HTTPDateToDateTime("Fri, 18 Dec 2026 06:00:10 GMT");  // 10 s ahead
  struct Case {
    std::string value;
    TDateTime answerDate;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", date, 0},
      {"2", date, 2000},
      {" 120 ", date, 120000},
      {"999999999999", date, 999999999999000},
      {"9999999999999999999999", date, INT64_MAX},  // past any pause: simply far off
      {"-5", date, std::nullopt},
      {"1.5", date, std::nullopt},
      {"soon", date, std::nullopt},
      {"", date, std::nullopt},
      // A date counts from the answer's own Date, not from the client's clock.
      {"Fri, 18 Dec 2026 06:00:30 GMT", date, 30000},
      {"Friday, 18-Dec-26 06:01:00 GMT", date, 60000},
      {"Fri Dec 18 06:00:05 2026", date, 5000},
      {"Fri, 18 Dec 2026 07:00:30 +0100", date, 30000},
      // Without a Date the client's clock is the base.
      {"Fri, 18 Dec 2026 06:00:30 GMT", 0, 20000},
      // A date now or past asks for no pause of its own.
      {"Fri, 18 Dec 2026 06:00:00 GMT", date, std::nullopt},
      {"Thu, 17 Dec 2026 06:00:00 GMT", date, std::nullopt},
      {"Fri, 32 Dec 2026 06:00:30 GMT", date, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(RetryAfterDelay(c.value, c.answerDate, clientNow)), Show(c.want))
        << "\"" << c.value << "\"";
}

TEST(RetryPolicy, Delays) {
  struct Case {
    unsigned retry;
    std::optional<int64_t> retryAfter;
    int64_t maxDelay;
    double jitter;
    int64_t want;
  };
  const Case cases[] = {
      // Full jitter over 1 s, 2 s, 4 s, ... up to the longest pause.
      {1, std::nullopt, 30000, 0.0, 0},
      {1, std::nullopt, 30000, 0.5, 500},
      {1, std::nullopt, 30000, 0.999, 999},
      {2, std::nullopt, 30000, 0.5, 1000},
      {3, std::nullopt, 30000, 0.25, 1000},
      {5, std::nullopt, 30000, 0.5, 8000},
      {6, std::nullopt, 30000, 0.5, 15000},
      {7, std::nullopt, 30000, 0.5, 15000},
      {40, std::nullopt, 30000, 0.5, 15000},  // no overflow however many
      {1, std::nullopt, 300, 0.5, 150},       // a longest pause below a second
      {1, std::nullopt, 0, 0.5, 0},
      // A jitter source out of its range is held to it.
      {1, std::nullopt, 30000, 1.5, 1000},
      {1, std::nullopt, 30000, -1.0, 0},
      // Retry-After is waited as asked, up to the longest pause ...
      {1, 2000, 30000, 0.5, 2000},
      {4, 0, 30000, 0.5, 0},
      {1, 30000, 30000, 0.5, 30000},
      // ... and further off, the backoff instead.
      {1, 30001, 30000, 0.5, 500},
      {3, INT64_MAX, 30000, 0.5, 2000},
  };
  for (const Case& c : cases) {
    int draws = 0;
    const int64_t got = RetryDelay(c.retry, c.retryAfter, c.maxDelay, [&] {
      ++draws;
      return c.jitter;
    });
    EXPECT_EQ(got, c.want) << "retry " << c.retry << ", Retry-After " << Show(c.retryAfter) << ", at most "
                           << c.maxDelay << ", jitter " << c.jitter;
    EXPECT_LE(draws, 1);
  }
}

TEST(RetryPolicy, RetryAfterLineOfTheHeaders) {
  struct Case {
    std::string raw;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n", "2"},
      {"HTTP/1.1 429 Too Many Requests\r\nretry-after:\t Fri, 18 Dec 2026 06:00:30 GMT \r\n\r\n",
       "Fri, 18 Dec 2026 06:00:30 GMT"},
      {"HTTP/1.1 503 Service Unavailable\r\nX-Retry-After: 2\r\n\r\n", std::nullopt},
      {"HTTP/1.1 503 Retry-After: 5\r\n\r\n", std::nullopt},  // the status line is no header
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = RetryAfterLine(c.raw);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want) << c.raw;
  }
}

TEST(RetryPolicy, ValidatorOfABody) {
  using V = std::optional<std::string_view>;
  struct Case {
    V etag, modified;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"\"v1\"", "Fri, 18 Dec 2026 06:00:00 GMT", "\"v1\""},
      {"W/\"v1\"", "Fri, 18 Dec 2026 06:00:00 GMT", "Fri, 18 Dec 2026 06:00:00 GMT"},  // weak: the date
      {"W/\"v1\"", std::nullopt, std::nullopt},
      {"v1", std::nullopt, std::nullopt},  // not a quoted tag
      {std::nullopt, "Fri, 18 Dec 2026 06:00:00 GMT", "Fri, 18 Dec 2026 06:00:00 GMT"},
      {std::nullopt, "yesterday", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = RangeValidator(c.etag, c.modified);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want)
        << (c.etag ? *c.etag : "-") << " / " << (c.modified ? *c.modified : "-");
  }
}

}  // namespace
