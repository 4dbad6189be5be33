/*
 * Defines the schedule hook shared by the whole process, null at start.
 */
#include "platform/SchedulePoint.h"

namespace platform::detail {
std::atomic<ScheduleHook> g_scheduleHook{nullptr};
}
