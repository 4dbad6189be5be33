#include "platform/TimeZone.h"

#include <time.h>

namespace platform {

int CurrentTimeZoneBiasMinutes() {
  // localtime_r need not look at TZ again; tzset makes it.
  tzset();
  const time_t now = time(nullptr);
  struct tm local {};
  if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr) return 0;
  // tm_gmtoff is seconds east of GMT; the bias counts the other way.
  return static_cast<int>(-local.tm_gmtoff / 60);
}

}  // namespace platform
