#include "tslotmonitor.h"

TSlotMonitor::TSlotMonitor()
{
    for (u32& s : shown_)
        s = kUnknown;
}

u32 TSlotMonitor::Pass(const TSlotIndicators& in, TLedChange (&changes)[kSlotRows])
{
    const u32 last = in.numSlaves < kMaxSlotPorts ? in.numSlaves : kMaxSlotPorts;
    u32 count = 0;
    for (u32 row = 0; row <= last; ++row) {
        const bool active = row == 0 ? (in.validSlotMask & kMasterLedBit) != 0
                                     : (in.validSlotMask >> (row - 1)) & 1;
        if (!active)
            continue;
        const u32 state = ((in.red[row] & phase_) ? u32{kLedRed} : 0u) |
                          ((in.green[row] & phase_) ? u32{kLedGreen} : 0u);
        if (state == shown_[row])
            continue;
        shown_[row] = state;
        changes[count++] = {row, static_cast<TLedState>(state)};
    }

    // Once per pass, so every row blinks at the same phase. A cycle of 32
    // phases (a count of 0 or 32) starts again after bit 31, and a count
    // that shrank below the phase reached starts it again at once: the
    // indicators never stay dark on a phase that does not exist.
    const u32 phases = in.phaseCount % 32;
    phase_ <<= 1;
    if (phase_ == 0 || (phases != 0 && phase_ >= (u32{1} << phases)))
        phase_ = 1;
    return count;
}
