// A broken-down time for the date and time texts.
#pragma once

#include "zutypes.h"

// The value ZU_ABSENT in the weekday, milliseconds or zone field marks the
// field as absent for the texts.
constexpr u32 ZU_ABSENT = 0xFFFFFFFFu;

struct zTimeRec {
    u32 day;     // 1-31
    u32 month;   // 1-12
    u32 year;    // four digits
    u32 weekday; // Monday 0 ... Sunday 6
    u32 hour;
    u32 minute;
    u32 second;
    u32 milliseconds;
    u32 zone; // minutes east of UTC, as a signed value
};
