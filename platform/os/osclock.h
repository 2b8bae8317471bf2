// Tick count, sleep and local time. The tick source and the sleep can be
// replaced, so tests run minute-long waits in milliseconds.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock, 32 bits (wraps like GetTickCount).
uint32_t OsTickCount();
// nullptr restores the real clock.
void OsSetTickSource(uint32_t (*source)());

void OsSleep(uint32_t ms);
// nullptr restores the real sleep.
void OsSetSleepHook(void (*hook)(uint32_t ms));

struct OsLocalTime {
    uint32_t year, month, day;
    uint32_t dayOfWeek; // 0 Sunday ... 6 Saturday
    uint32_t hour, minute, second, milliseconds;
};

enum OsZoneState : uint32_t { OS_ZONE_UNKNOWN = 0, OS_ZONE_STANDARD = 1, OS_ZONE_DAYLIGHT = 2 };

bool OsGetLocalTime(OsLocalTime* t);
// Local time minus UTC in minutes (east positive), daylight saving included,
// and whether daylight time is in force now.
bool OsGetTimeZone(int32_t* minutesEast, OsZoneState* state);
