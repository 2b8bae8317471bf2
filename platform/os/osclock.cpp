/*
 * Gives a 32-bit millisecond tick, a sleep, and the local wall-clock time and zone offset. The
 * tick and the sleep first look for a replacement function stored atomically, so a test can
 * install or remove one from any thread. Without one they fall back to the monotonic clock and
 * nanosleep.
 */
#include "osclock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace
{
std::atomic<uint32_t (*)()> tickSource{nullptr};
std::atomic<void (*)(uint32_t)> sleepHook{nullptr};
} // namespace

uint32_t OsTickCount()
{
    if (auto source = tickSource.load(std::memory_order_acquire))
        return source();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 5 s and 250000000 ns give 5250. The cast keeps the low 32 bits, so the count wraps
    // to 0 after 2^32 ms.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void OsSetTickSource(uint32_t (*source)())
{
    tickSource.store(source, std::memory_order_release);
}

void OsSleep(uint32_t ms)
{
    if (auto hook = sleepHook.load(std::memory_order_acquire)) {
        hook(ms);
        return;
    }
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time still left into ts, so a retry after a signal sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void OsSetSleepHook(void (*hook)(uint32_t))
{
    sleepHook.store(hook, std::memory_order_release);
}

bool OsGetLocalTime(OsLocalTime* t)
{
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return false;
    tm local;
    if (!localtime_r(&ts.tv_sec, &local))
        return false;
    t->year = static_cast<uint32_t>(local.tm_year + 1900);
    t->month = static_cast<uint32_t>(local.tm_mon + 1);
    t->day = static_cast<uint32_t>(local.tm_mday);
    t->dayOfWeek = static_cast<uint32_t>(local.tm_wday);
    t->hour = static_cast<uint32_t>(local.tm_hour);
    t->minute = static_cast<uint32_t>(local.tm_min);
    t->second = static_cast<uint32_t>(local.tm_sec);
    t->milliseconds = static_cast<uint32_t>(ts.tv_nsec / 1000000L);
    return true;
}

bool OsGetTimeZone(int32_t* minutesEast, OsZoneState* state)
{
    time_t now = time(nullptr);
    tm local;
    if (!localtime_r(&now, &local))
        return false;
    *minutesEast = static_cast<int32_t>(local.tm_gmtoff / 60);
    *state = local.tm_isdst > 0    ? OS_ZONE_DAYLIGHT
             : local.tm_isdst == 0 ? OS_ZONE_STANDARD
                                   : OS_ZONE_UNKNOWN;
    return true;
}
