// TTimeThread: blinks the slot indicators. Every 40 ms it reads the unit's
// ports, valid slots and blink patterns from the session (single words,
// without a lock), runs one pass of TSlotMonitor, and when an indicator must
// change has the GUI thread show the changes (Synchronize), so no widget is
// touched from this thread.
//
// Made after the session and stopped before it: the dispatcher it reads
// outlives it. The destructor stops a thread still running; call it in the
// GUI thread, whose queue its wait keeps serving.
#pragma once

#include "tslotmonitor.h"
#include "tthread.h"

class TKdrMainDispatcher;
class TLedView;

class TTimeThread final : public TThread
{
public:
    static constexpr u32 kPeriodMs = 40;

    // unit: the session's view of the unit (TServiceThread::Dispatcher);
    // leds: where the changes go, in the GUI thread.
    TTimeThread(bool createSuspended, const TKdrMainDispatcher& unit, TLedView& leds);
    ~TTimeThread() override;

    // What the thread reads of the unit for one pass.
    static TSlotIndicators ReadIndicators(const TKdrMainDispatcher& unit);

protected:
    void Execute() override;

private:
    const TKdrMainDispatcher& unit_;
    TLedView& leds_;
    TSlotMonitor monitor_;
};

// The program's indicator thread while the worker threads run; nullptr
// otherwise. GUI thread only.
extern TTimeThread* TimeThread;
