// The clock and the sleep of the update worker: the real ones by default;
// tests replace them so that the minute-long waits of a flow take no time.
#pragma once

#include "zutypes.h"

class TUpdateClock
{
public:
    virtual ~TUpdateClock() = default;
    // Milliseconds of a monotonic clock (wraps at 32 bits).
    virtual u32 NowMs();
    virtual void Sleep(u32 ms);
};
