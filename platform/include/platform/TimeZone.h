#pragma once
// The computer's time zone, in GetTimeZoneInformation's place.

namespace platform {

// The bias of this moment in minutes, counted so that GMT = local time + bias:
// a computer eight hours ahead of GMT gives -480, New York in summer 240.
// Daylight saving is included when it is in effect now. The zone is read
// afresh at every call: the TZ variable, else the system's zone file, with the
// zone database for names such as "Asia/Shanghai". Never fails: when the local
// time cannot be worked out the result is 0 (GMT).
//
// Windows: the call hands out the standard and the daylight bias apart, with a
// code telling which is in effect; the caller adds them. Here they come added.
int CurrentTimeZoneBiasMinutes();

}  // namespace platform
