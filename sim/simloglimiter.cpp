/*
 * Limits a flood of log lines: per period, the first burst lines go out and the rest are counted,
 * and the count is logged once when a later call finds the period over.
 */
#include "simloglimiter.h"

#include "zformat.h"

// A zero period or burst becomes 1, so a period always ends and at least one line per period is
// logged.
SimLogLimiter::SimLogLimiter(std::string what, u32 periodTicks, u32 burst)
    : what_(std::move(what)), period_(periodTicks ? periodTicks : 1), burst_(burst ? burst : 1)
{
}

void SimLogLimiter::Line(u32 now, const std::string& line, const LogFn& log)
{
    // Flushing first means a line that comes after the period has ended logs the old count before
    // it starts a new period.
    Flush(now, log);
    if (!open_) {
        open_ = true;
        start_ = now;
        passed_ = 0;
    }
    if (passed_ < burst_) {
        passed_++;
        log(line);
        return;
    }
    held_++;
}

void SimLogLimiter::Flush(u32 now, const LogFn& log)
{
    // Unsigned subtraction keeps the age right across a clock wrap; the period prints as seconds
    // and hundredths, so 150 ticks shows as 1.50 s.
    if (!open_ || now - start_ < period_)
        return;
    open_ = false;
    if (!held_)
        return;
    zString s;
    log(std::string(zSprintf(s, "%u. more %s within %u.%02u s", held_, what_.c_str(), period_ / 100,
                             period_ % 100)
                        .GetPtr()));
    held_ = 0;
}
