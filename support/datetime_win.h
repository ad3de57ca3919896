// The system's SYSTEMTIME as a DateTime: the local clock, or a file time
// once FileTimeToSystemTime has made it a calendar date (UTC).
#pragma once

#include <windows.h>

#include "support/datetime.h"

namespace orv {

// Every field, the weekday included (the system counts it from 0 = Sunday).
DateTime DateTimeFromSystemTime(const SYSTEMTIME& st);

}  // namespace orv
