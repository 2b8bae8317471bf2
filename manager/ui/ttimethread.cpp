/*
 * Runs the indicator thread. Each loop sleeps kPeriodMs, copies the session's indicator words, and
 * lets the thread's own TSlotMonitor work out which rows changed colour. Only those changes are
 * handed to the GUI thread through Synchronize.
 */
#include "ttimethread.h"

#include "osclock.h"
#include "tkdrmaindispatcher.h"
#include "tledview.h"

#include <atomic>

namespace
{

// The first two of the three pattern arrays: red, then green.
constexpr u32 kRedPattern = 0;
constexpr u32 kGreenPattern = 1;

} // namespace

TTimeThread* TimeThread = nullptr;

TTimeThread::TTimeThread(bool createSuspended, const TKdrMainDispatcher& unit, TLedView& leds)
    : TThread(createSuspended), unit_(unit), leds_(leds)
{
    AfterConstruction();
}

TTimeThread::~TTimeThread()
{
    // Terminate comes before WaitFor: Execute checks Terminated only after each sleep, so the wait
    // can last a period plus one pass.
    Terminate();
    WaitFor();
}

TSlotIndicators TTimeThread::ReadIndicators(const TKdrMainDispatcher& unit)
{
    // Each word is loaded on its own with relaxed order, so a copy may mix words from different
    // updates; a pass works only on this copy.
    constexpr auto relaxed = std::memory_order_relaxed;
    TSlotIndicators in;
    in.numSlaves = unit.NumSlaves.load(relaxed);
    in.validSlotMask = unit.ValidSlotMask.load(relaxed);
    const TPortIndicators& p = unit.PortIndicators;
    in.phaseCount = p.phaseCount.load(relaxed);
    for (u32 row = 0; row < kSlotRows; ++row) {
        in.red[row] = p.pattern[kRedPattern][row].load(relaxed);
        in.green[row] = p.pattern[kGreenPattern][row].load(relaxed);
    }
    return in;
}

void TTimeThread::Execute()
{
    static_assert(TPortIndicators::Entries == kSlotRows);
    TLedChange changes[kSlotRows];
    while (!Terminated()) {
        OsSleep(kPeriodMs);
        const u32 count = monitor_.Pass(ReadIndicators(unit_), changes);
        // An idle monitor costs one pass and no call to the GUI thread.
        if (count != 0)
            Synchronize([&] { leds_.ShowLeds(changes, count); });
    }
}
