// A flood in the unit's log: a burst of lines per period, then their count.
#include "simloglimiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(SimLogLimiter, ABurstPerPeriodThenTheCount)
{
    std::vector<std::string> out;
    auto log = [&](const std::string& l) { out.push_back(l); };
    SimLogLimiter limiter("answers", 100, 2);

    // Times of lines a, b, c, ...; flushes in between; what came out.
    struct Step {
        u32 now;
        bool flush; // a flush at now instead of a line
        std::vector<std::string> want;
    };
    const std::vector<Step> steps = {
        {10, false, {"L10"}},
        {20, false, {"L20"}},
        {30, false, {}}, // held
        {109, false, {}},
        {109, true, {}}, // the period (10..109) is not over
        {110, true, {"2. more answers within 1.00 s"}},
        {111, true, {}}, // counted once
        {500, false, {"L500"}},
        {601, false, {"L601"}}, // a new period, nothing held in the last
        {602, false, {"L602"}},
        {603, false, {}},
        // The next line after a period with held lines: the count first.
        {800, false, {"1. more answers within 1.00 s", "L800"}},
    };
    for (const Step& s : steps) {
        out.clear();
        if (s.flush)
            limiter.Flush(s.now, log);
        else
            limiter.Line(s.now, "L" + std::to_string(s.now), log);
        EXPECT_EQ(out, s.want) << s.now;
    }
}

TEST(SimLogLimiter, TheClockWrapping)
{
    std::vector<std::string> out;
    auto log = [&](const std::string& l) { out.push_back(l); };
    SimLogLimiter limiter("lines", 100, 1);
    limiter.Line(0xFFFFFFF0u, "first", log);
    limiter.Line(0xFFFFFFF8u, "held", log);
    limiter.Flush(0x40u, log);
    EXPECT_EQ(out, (std::vector<std::string>{"first"}));
    limiter.Flush(0x60u, log);
    EXPECT_EQ(out, (std::vector<std::string>{"first", "1. more lines within 1.00 s"}));
}

} // namespace
