// Bounds what a flood puts into the unit's log: within one period the first
// `burst` lines of a kind are logged and the rest only counted; the count is
// logged once the period is over. Plain logic: the clock comes from the
// caller, lines go out through the caller's function.
#pragma once

#include "zutypes.h"

#include <functional>
#include <string>

class SimLogLimiter
{
public:
    typedef std::function<void(const std::string& line)> LogFn;

    // what names the lines in the count ("discovery answers"); the period is
    // in ZuClock units.
    SimLogLimiter(std::string what, u32 periodTicks, u32 burst);

    // Logs the line, or counts it when the period's lines have gone out.
    void Line(u32 now, const std::string& line, const LogFn& log);
    // Logs the count of a period that is over, once.
    void Flush(u32 now, const LogFn& log);

    u32 Held() const { return held_; }

private:
    std::string what_;
    u32 period_;
    u32 burst_;
    bool open_ = false; // a period runs from start_
    u32 start_ = 0;
    u32 passed_ = 0;
    u32 held_ = 0;
};
