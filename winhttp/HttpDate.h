#pragma once
// HTTP date headers turned into local date-times, with the small pieces the
// conversion is built from.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace winhttp {

// Days since 30 December 1899, the time of day as the fraction. The scale is
// plain arithmetic: value + 0.25 is always six hours later.
using TDateTime = double;

inline constexpr std::array<std::string_view, 7> DayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Head := the text of S before the first Sep; with Remove, S loses that text and
// Sep. Without any Sep, Head is all of S and, with Remove, S becomes empty.
// No blanks are trimmed. An empty Sep is found nowhere.
void SplitAt(std::string& S, const std::string& Sep, bool Remove, std::string& Head);

// The index of the first name equal to T, ignoring the case of ASCII letters;
// -1 when none is. The whole text must match: "Nov" is found, "Nov," is not.
int IndexOfName(const std::string& T, std::span<const std::string_view> Names);

// 1 for "Sun" to 7 for "Sat"; 0 for anything else.
int DayNameIndex(const std::string& T);
// 1 for "Jan" to 12 for "Dec"; 0 for anything else.
int MonthNameIndex(const std::string& T);

// A zone of the shape +hhmm or -hhmm (blanks around it ignored, anything after
// the fifth character too) as a signed fraction of a day: "+0200" gives
// 2/24. Anything else, hours above 23 or minutes above 59 give 0.
double ZoneOffsetToTime(const std::string& Text);

// The computer's bias at the moment of the call, daylight saving included, as a
// fraction of a day: GMT = local time + bias. Eight hours ahead of GMT gives
// -480/1440.
double TimeZoneBias();

// Value (GMT) in the computer's local time, with the bias of this moment.
TDateTime UTCToLocal(TDateTime Value);

// The local date-time of an HTTP date in any of the three layouts HTTP/1.1
// allows (RFC 1123, RFC 850 with a two-digit year, asctime), with GMT or a
// numeric zone +hhmm / -hhmm. Letter case is ignored; two-digit years below 80
// are 20xx, 80 to 99 are 19xx; a number out of range (a year above 9999, a
// negative day) makes the date impossible rather than wrapping. Never throws. An empty or blank text gives
// exactly 0; any other text that is no possible date gives 0 as the date, still
// moved by a zone found after it and by the local bias (so 0.3333 eight hours
// ahead of GMT).
TDateTime HTTPDateToDateTime(const std::string& Text);

}  // namespace winhttp
