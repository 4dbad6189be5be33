#include "platform/TimeZone.h"

#include "SystemHeaders.h"

namespace platform {

int CurrentTimeZoneBiasMinutes() {
  TIME_ZONE_INFORMATION tz{};
  switch (::GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_STANDARD:
      return static_cast<int>(tz.Bias + tz.StandardBias);
    case TIME_ZONE_ID_DAYLIGHT:
      return static_cast<int>(tz.Bias + tz.DaylightBias);
    case TIME_ZONE_ID_UNKNOWN:  // no daylight saving in this zone
      return static_cast<int>(tz.Bias);
    default:  // the call failed: GMT, as the contract says
      return 0;
  }
}

}  // namespace platform
