#include "zureportgate.h"

#include "zformat.h"

ZuReportGate::ZuReportGate(u32 periodTicks) : period_(periodTicks ? periodTicks : 1) {}

bool ZuReportGate::Admit(u32 now, const zString& text)
{
    if (open_ && now - start_ < period_) {
        repeats_++;
        return false;
    }
    // A count the caller did not take goes into the next one.
    open_ = true;
    start_ = now;
    text_ = text;
    return true;
}

void ZuReportGate::Shown(u32 now)
{
    if (open_)
        start_ = now;
}

u32 ZuReportGate::TakeRepeats(u32 now)
{
    if (!open_ || now - start_ < period_)
        return 0;
    open_ = false;
    return TakeAll();
}

u32 ZuReportGate::TakeAll()
{
    const u32 n = repeats_;
    repeats_ = 0;
    return n;
}

zString ZuReportGate::RepeatText(u32 repeats) const
{
    // The text without the line end some warnings carry.
    const char* t = text_.GetPtr();
    u32 n = text_.GetLen();
    while (n > 0 && (t[n - 1] == '\r' || t[n - 1] == '\n'))
        n--;
    zString line;
    zSprintf(line, "Warning repeated %u. more times within %u. s: ", repeats, period_ / 100);
    return line + text_.Copy(0, n);
}
