// Bounds a flood of one kind of warning: the first is shown, the repeats
// within a period from when it was answered are only counted, and the count
// is given out once, when the period is over. The caller decides what a kind
// is, shows the warning and logs the count; the clock comes from the caller.
#pragma once

#include "zstring.h"
#include "zutypes.h"

// Ten seconds of ZuClock.
constexpr u32 ZU_REPORT_GATE_PERIOD = 1000;

class ZuReportGate
{
public:
    explicit ZuReportGate(u32 periodTicks = ZU_REPORT_GATE_PERIOD);

    // True when the warning is to be shown now (its text is kept for the
    // count); false when it is counted. Take the count of an ended period
    // first (TakeRepeats), or it goes into the next one.
    bool Admit(u32 now, const zString& text);
    // The admitted warning was answered: its period runs from now.
    void Shown(u32 now);
    // The repeats counted in a period that is over by now, once; 0 when none.
    u32 TakeRepeats(u32 now);
    // The repeats counted so far, once, whatever the period.
    u32 TakeAll();
    // "Warning repeated N. more times within S. s: " and the first text.
    zString RepeatText(u32 repeats) const;

private:
    u32 period_;
    bool open_ = false; // a period runs from start_
    u32 start_ = 0;
    u32 repeats_ = 0;
    zString text_;
};
