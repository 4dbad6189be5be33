/*
 * Checks the conversion of HTTP date texts to local day-count values, and the helpers around it:
 * zone offsets, splitting, name lookup and the current zone bias. The expected dates come from
 * std::chrono, so they do not depend on the code under test. Tests whose result depends on the
 * zone first set TZ through a scoped object, because the conversion adds the local bias to its
 * result. That setting must stay alive until the last conversion of the test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/Process.h"
#include "platform/TimeZone.h"
#include "tests/support/TestSupport.h"
#include "winhttp/WinHTTP.h"

static_assert(std::is_same_v<TDateTime, double>);
// Taking the address compiles only while the name has a single overload, and the comparison also
// fails if a parameter is added, even one with a default.
static_assert(std::is_same_v<decltype(&HTTPDateToDateTime), TDateTime (*)(const std::string&)>);

namespace {

using namespace std::chrono;

// Sets TZ for one test and puts the old value back.
using testsupport::ScopedTZ;

// The value of a GMT date and time, worked out with the standard calendar.
double At(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  // Day 0 is 30 December 1899 and the time is a fraction of a day: 6 November 1994 08:49:37 gives
  // 34644 + 31777 / 86400, about 34644.3678.
  const auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / 30};
  return static_cast<double>(days.count()) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

constexpr double kMillisecond = 1.0 / 86'400'000;

struct DateCase {
  const char* text;
  double gmt;          // the value in GMT; 0 for texts that are no date
  bool blank = false;  // exactly 0 in every zone
};

struct Zone {
  const char* tz;
  // POSIX TZ strings count westward as positive, the same sign as the bias, so "CST-8" is -480
  // although its clocks run ahead of GMT.
  int biasMinutes;  // GMT = local + bias
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Zone.
void PrintTo(const Zone& z, std::ostream* os) {
  *os << z.tz;
}

class HTTPDateTable : public ::testing::TestWithParam<Zone> {};

// clang-format off
const DateCase kDates[] = {
    {"Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},    // RFC 1123
    {"Sunday, 06-Nov-94 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},   // RFC 850
    {"Sun Nov  6 08:49:37 1994", At(1994, 11, 6, 8, 49, 37)},         // asctime
    {"06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
    {"sun, 06 nov 1994 08:49:37 gmt", At(1994, 11, 6, 8, 49, 37)},
    {"\t Sun, 06 Nov 1994 08:49:37 GMT\r\n", At(1994, 11, 6, 8, 49, 37)},
    {"Sun, 06 Nov 1994 08:49:37 +0200", At(1994, 11, 6, 6, 49, 37)},
    {"Sun, 06 Nov 1994 08:49:37 -0530", At(1994, 11, 6, 14, 19, 37)},
    {"Sun, 06 Nov 1994 08:49:37 +02", At(1994, 11, 6, 8, 49, 37)},    // too short: GMT
    {"Sun, 06 Nov 1994 08:49:37 +2400", At(1994, 11, 6, 8, 49, 37)},  // no such zone: GMT
    {"Sun, 06 Nov 1994", At(1994, 11, 6)},
    {"Sunday, 06-Nov-49 08:49:37 GMT", At(2049, 11, 6, 8, 49, 37)},
    {"Sunday, 06-Nov-80 08:49:37 GMT", At(1980, 11, 6, 8, 49, 37)},
    {"Sun, 06 Nov 0079 08:49:37 GMT", At(2079, 11, 6, 8, 49, 37)},
    {"Sun, 06 Nov 1900 08:49:37 GMT", At(1900, 11, 6)},  // 1900 read as asctime's time field
    {"Tue, 29 Feb 2000 12:00:00 GMT", At(2000, 2, 29, 12)},
    {"Sun, xx Nov 1994 08:49:37 GMT", At(1994, 11, 1, 8, 49, 37)},    // day no number: 1
    {"Sun, 06 Nov 1994 xx:49:37 GMT", At(1994, 11, 6, 0, 49, 37)},    // hour no number: 0
    {"Sun, 06 Nov yyyy 08:49:37 GMT", At(1900, 11, 6)},               // year no number: 1900
    {"Sun, -x Nov 1994 08:49:37 GMT", At(1994, 11, 1, 8, 49, 37)},    // a leading "-" separates nothing
    // No possible date: 0, still moved by the zone and the local bias.
    {"06-Nov-94", 0},
    {"garbage", 0},
    {"Sun, 06 Nov 1994 25:00:00 GMT", 0},
    {"Sun, 06 Nov 1994 08:60:00 GMT", 0},
    {"Sun, 06 Nov 1994 25:00:00 +0200", -2.0 / 24},
    {"Sun, 06 Foo 1994 08:49:37 GMT", 0},
    {"Sun, 31 Feb 1994 08:49:37 GMT", 0},
    {"Mon, 29 Feb 2100 08:49:37 GMT", 0},
    {"Sun, 00 Nov 1994 08:49:37 GMT", 0},
    {"Sun, -6 Nov 1994 08:49:37 GMT", 0},
    {"Sun, 06 Nov 10000 08:49:37 GMT", 0},
    {"Sun, 06 Nov 67530 08:49:37 GMT", 0},  // would be 1994 in a 16-bit year
    {"", 0, true},
    {"   ", 0, true},
    {" \t\r\n ", 0, true},
};
// clang-format on

TEST_P(HTTPDateTable, LocalValueOfEachLayout) {
  const Zone zone = GetParam();
  ScopedTZ tz(zone.tz);
  // Stops here if the zone did not take effect, since the expected values below would then be
  // wrong for a reason unrelated to parsing.
  ASSERT_EQ(platform::CurrentTimeZoneBiasMinutes(), zone.biasMinutes);
  // Minutes to days with the sign turned: -480 gives +1/3, which is added to the GMT value.
  const double toLocal = -zone.biasMinutes / 1440.0;
  for (const DateCase& c : kDates) {
    const double got = HTTPDateToDateTime(c.text);
    // Blank text skips the bias, while a text that is no date does not. Only the zone with a bias
    // tells them apart: 0 against 0.3333.
    if (c.blank) {
      EXPECT_EQ(got, 0.0) << '"' << c.text << '"';
    } else {
      EXPECT_NEAR(got, c.gmt + toLocal, kMillisecond) << '"' << c.text << '"';
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, HTTPDateTable, ::testing::Values(Zone{"UTC0", 0}, Zone{"CST-8", -480}),
                         [](const auto& param_info) {
                           // Test names must be unique and may not hold "-", so the TZ text cannot
                           // serve. A third zone with a nonzero bias would repeat "EightAhead" and
                           // needs a name of its own.
                           return param_info.param.biasMinutes == 0 ? "GMT" : "EightAhead";
                         });

TEST(HTTPDateToDateTime, EightHoursAheadOfGMT) {
  ScopedTZ tz("Asia/Shanghai");
  EXPECT_NEAR(HTTPDateToDateTime("Sun, 06 Nov 1994 08:49:37 GMT"), At(1994, 11, 6, 16, 49, 37), kMillisecond);
  EXPECT_NEAR(HTTPDateToDateTime("garbage"), 0.3333, 0.0001);
  EXPECT_EQ(HTTPDateToDateTime("  "), 0.0);
}

TEST(ZoneOffsetToTime, Table) {
  // The result is in days, positive east of GMT: "+2359" is 23 * 60 + 59 = 1439 minutes. Leading
  // blanks and text after the four digits are accepted. A missing sign, hours above 23, minutes
  // above 59, or a sign or blank among the digits gives 0.
  const std::pair<const char*, double> cases[] = {
      {"+0200", 2.0 / 24},
      {"-0530", -5.5 / 24},
      {"  +0100xyz", 1.0 / 24},
      {"+2359", 1439.0 / 1440},
      {"-0000", 0},
      {"+02", 0},
      {"GMT", 0},
      {"", 0},
      {"0200 ", 0},
      {"+2400", 0},
      {"+0060", 0},
      {"+02x0", 0},
      {"+-100", 0},
      {"+ 200", 0},
  };
  for (const auto& [text, offset] : cases) EXPECT_DOUBLE_EQ(ZoneOffsetToTime(text), offset) << text;
}

TEST(SplitAt, Table) {
  struct Case {
    const char* s;
    const char* sep;
    // True cuts the head and the separator off the source string; false leaves that string whole.
    // With no separator found, the head is the entire text, and true leaves the source empty. An
    // empty separator counts as not found.
    bool remove;
    const char* head;
    const char* rest;
  };
  const Case cases[] = {
      {"a b c", " ", true, "a", "b c"}, {"a b c", " ", false, "a", "a b c"},
      {"abc", " ", true, "abc", ""},    {"abc", " ", false, "abc", "abc"},
      {" a", " ", true, "", "a"},       {"a::b", ":", true, "a", ":b"},
      {"a--b", "--", true, "a", "b"},   {"", " ", true, "", ""},
      {"abc", "", true, "abc", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.s;
    // A leftover value shows that the head is overwritten even when the result is empty, as for "
    // a".
    std::string head = "old";
    SplitAt(s, c.sep, c.remove, head);
    EXPECT_EQ(head, c.head) << c.s << " at '" << c.sep << "'";
    EXPECT_EQ(s, c.rest) << c.s << " at '" << c.sep << "'";
  }
}

TEST(NameTables, Lookups) {
  // This lookup counts from 0 and reports -1 for no match, while the day and month lookups below
  // count from 1 and report 0. Case is ignored, but the whole name must match.
  EXPECT_EQ(IndexOfName("Nov", MonthNames), 10);
  EXPECT_EQ(IndexOfName("nOV", MonthNames), 10);
  EXPECT_EQ(IndexOfName("November", MonthNames), -1);
  EXPECT_EQ(IndexOfName("Nov,", MonthNames), -1);
  EXPECT_EQ(IndexOfName("", MonthNames), -1);
  EXPECT_EQ(DayNameIndex("Sun"), 1);
  EXPECT_EQ(DayNameIndex("sat"), 7);
  EXPECT_EQ(DayNameIndex("Sunday"), 0);
  EXPECT_EQ(MonthNameIndex("JAN"), 1);
  EXPECT_EQ(MonthNameIndex("Dec"), 12);
  EXPECT_EQ(MonthNameIndex("Foo"), 0);
  static_assert(DayNames.size() == 7 && DayNames[0] == "Sun" && DayNames[6] == "Sat");
  static_assert(MonthNames.size() == 12 && MonthNames[0] == "Jan" && MonthNames[11] == "Dec");
}

// The US rule: daylight from the second Sunday of March, 2:00 standard time, to
// the first Sunday of November, 2:00 daylight time.
int NewYorkBiasAt(system_clock::time_point t) {
  // The UTC year can run ahead of New York's only in the last hours of 31 December, when both
  // years give standard time.
  const year y = year_month_day{floor<days>(t)}.year();
  // 2:00 standard time is 07:00 UTC, and 2:00 daylight time is 06:00 UTC, hence the different
  // hours in the two limits.
  const auto start = sys_days{y / March / Sunday[2]} + hours{7};
  const auto end = sys_days{y / November / Sunday[1]} + hours{6};
  return t >= start && t < end ? 240 : 300;
}

TEST(TimeZoneBias, FollowsTheZoneOfTheMomentWithDaylightSaving) {
  struct Fixed {
    const char* tz;
    int bias;
  };
  const Fixed fixed[] = {
      {"UTC0", 0},
      {"CST-8", -480},
      {"Asia/Shanghai", -480},
      {"IST-5:30", -330},
      {"EST5EDT,0/0,J365/25", 240},  // daylight saving all year: the daylight bias counts
  };
  for (const Fixed& f : fixed) {
    ScopedTZ tz(f.tz);
    EXPECT_EQ(platform::CurrentTimeZoneBiasMinutes(), f.bias) << f.tz;
    // The same bias in days, which UTCToLocal subtracts: -480 minutes turns 1000.5 into about
    // 1000.8333.
    EXPECT_DOUBLE_EQ(TimeZoneBias(), f.bias / 1440.0) << f.tz;
    EXPECT_DOUBLE_EQ(UTCToLocal(1000.5), 1000.5 - f.bias / 1440.0) << f.tz;
  }
  // The same rule twice, once spelled out in the TZ string and once looked up by zone name.
  for (const char* rule : {"EST5EDT,M3.2.0,M11.1.0", "America/New_York"}) {
    ScopedTZ tz(rule);
    const int before = NewYorkBiasAt(system_clock::now());
    const int got = platform::CurrentTimeZoneBiasMinutes();
    const int after = NewYorkBiasAt(system_clock::now());
    // A change of rule between the two readings allows either value.
    EXPECT_TRUE(got == before || got == after) << rule << ": " << got << ", expected " << before;
  }
}

}  // namespace
