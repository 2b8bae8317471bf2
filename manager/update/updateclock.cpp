/*
 * Real clock and sleep of the update worker, over the OS tick and sleep calls.
 */
#include "updateclock.h"

#include "osclock.h"

u32 TUpdateClock::NowMs()
{
    return OsTickCount();
}

void TUpdateClock::Sleep(u32 ms)
{
    OsSleep(ms);
}
