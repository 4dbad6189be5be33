#include "winhttp/HttpDate.h"

#include <cstdint>

#include "platform/TimeZone.h"

namespace winhttp {

namespace {

// Blanks and control characters, as the trims of dates count them.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

void TrimLeft(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  s.erase(0, i);
}

std::string Trim(const std::string& s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A decimal number: leading blanks, an optional sign, then digits and nothing
// else. Values far beyond any field's range saturate, so they stay out of range.
bool ToNumber(std::string_view t, int64_t& value) {
  std::size_t i = 0;
  while (i < t.size() && IsBlank(t[i])) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    if (v < 1'000'000'000) v = v * 10 + (t[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

int64_t NumberOr(std::string_view t, int64_t fallback) {
  int64_t v = 0;
  return ToNumber(t, v) ? v : fallback;
}

bool TwoDigits(std::string_view t, int& value) {
  if (t.size() != 2 || t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return false;
  value = (t[0] - '0') * 10 + (t[1] - '0');
  return true;
}

bool IsLeapYear(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t DaysInMonth(int64_t y, int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1 March of year 0 on the proleptic Gregorian calendar.
constexpr int64_t DayNumber(int64_t y, int64_t m, int64_t d) {
  if (m <= 2) --y;
  const int64_t era = y / 400;  // y >= 0 here
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
}
constexpr int64_t kDayZero = DayNumber(1899, 12, 30);

// The date part of a trimmed, non-empty date text. Returns 0 when the text is
// no possible date; S is left as it stood then, which is where the zone is
// looked for.
double ParseDate(std::string& S) {
  std::string field;
  // A day name goes with whatever follows it up to the first space: "Sun,", "Sunday,".
  if (DayNameIndex(S.substr(0, 3)) > 0) {
    SplitAt(S, " ", true, field);
    TrimLeft(S);
  }
  // "06-Nov-94 ..." joins day, month and year by hyphens, the others by spaces.
  const std::size_t dash = S.find('-');
  const std::size_t space = S.find(' ');
  const std::string sep =
      dash != std::string::npos && dash > 0 && space != std::string::npos && dash < space ? "-" : " ";

  int64_t day = 1;
  int64_t month = 0;
  const auto takeDay = [&] {
    SplitAt(S, sep, true, field);
    day = NumberOr(field, 1);
    TrimLeft(S);
  };
  const auto takeMonth = [&] {
    SplitAt(S, sep, true, field);
    month = MonthNameIndex(field);
    TrimLeft(S);
  };
  SplitAt(S, sep, false, field);
  if (MonthNameIndex(field) > 0) {  // asctime: "Nov  6 08:49:37 1994"
    takeMonth();
    takeDay();
  } else {
    takeDay();
    takeMonth();
  }

  SplitAt(S, " ", true, field);
  int64_t year = NumberOr(field, 1900);
  if (year == 1900) {  // no year here: asctime has the time first and the year last
    year = NumberOr(S, 1900);
    S = field;
  }
  if (year >= 0 && year < 80) {
    year += 2000;
  } else if (year >= 80 && year < 100) {
    year += 1900;
  }
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return 0;
  }
  double result = static_cast<double>(DayNumber(year, month, day) - kDayZero);

  if (S.find(':') != std::string::npos) {
    std::string time;
    SplitAt(S, " ", true, time);
    SplitAt(time, ":", true, field);
    const int64_t hours = NumberOr(field, 0);
    SplitAt(time, ":", true, field);
    const int64_t minutes = NumberOr(field, 0);
    SplitAt(time, " ", true, field);
    const int64_t seconds = NumberOr(field, 0);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return 0;
    result += static_cast<double>(hours * 3600 + minutes * 60 + seconds) / 86400.0;
  }
  TrimLeft(S);
  return result;
}

}  // namespace

void SplitAt(std::string& S, const std::string& Sep, bool Remove, std::string& Head) {
  const std::size_t pos = Sep.empty() ? std::string::npos : S.find(Sep);
  if (pos == std::string::npos) {
    Head = S;
    if (Remove) S.clear();
    return;
  }
  Head = S.substr(0, pos);
  if (Remove) S.erase(0, pos + Sep.size());
}

int IndexOfName(const std::string& T, std::span<const std::string_view> Names) {
  for (std::size_t i = 0; i < Names.size(); ++i) {
    const std::string_view name = Names[i];
    if (name.size() != T.size()) continue;
    bool equal = true;
    for (std::size_t k = 0; k < name.size() && equal; ++k) equal = Lower(name[k]) == Lower(T[k]);
    if (equal) return static_cast<int>(i);
  }
  return -1;
}

int DayNameIndex(const std::string& T) {
  return IndexOfName(T, DayNames) + 1;
}

int MonthNameIndex(const std::string& T) {
  return IndexOfName(T, MonthNames) + 1;
}

double ZoneOffsetToTime(const std::string& Text) {
  const std::string t = Trim(Text).substr(0, 5);
  if (t.size() < 5 || (t[0] != '+' && t[0] != '-')) return 0;
  int hours = 0;
  int minutes = 0;
  if (!TwoDigits(std::string_view(t).substr(1, 2), hours) ||
      !TwoDigits(std::string_view(t).substr(3, 2), minutes) || hours > 23 || minutes > 59) {
    return 0;
  }
  const double offset = (hours * 60 + minutes) / 1440.0;
  return t[0] == '-' ? -offset : offset;
}

double TimeZoneBias() {
  return platform::CurrentTimeZoneBiasMinutes() / 1440.0;
}

TDateTime UTCToLocal(TDateTime Value) {
  return Value - TimeZoneBias();
}

TDateTime HTTPDateToDateTime(const std::string& Text) {
  std::string S = Trim(Text);
  if (S.empty()) return 0;
  const double date = ParseDate(S);
  // Zone names shorter than five characters (GMT, UTC, +02) count as GMT.
  const double offset = S.size() >= 5 ? ZoneOffsetToTime(S) : 0;
  return UTCToLocal(date - offset);
}

}  // namespace winhttp
