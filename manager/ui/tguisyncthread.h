// TGuiSyncThread: the taker of the GUI command queue. It wakes when a
// command is posted, or every 200 ms, and hands the waiting commands one by
// one, in posting order, to the GUI thread (one Synchronize each: the
// command's handler, then the queue's fill bar), waiting for each. Every 2 s
// it has the open log files flushed; its destructor closes them.
//
// While a handler waits in a modal dialog, or the GUI thread is busy
// elsewhere, this thread waits in Synchronize and new commands collect in
// the ring.
//
// Made and deleted in the GUI thread: the destructor stops a thread still
// running (its wait serves the GUI thread's queue, so a command being
// handled finishes first), then closes the logs.
#pragma once

#include "tguicmdevent.h"
#include "tthread.h"
#include "zstring.h"
#include "zutypes.h"

#include <atomic>

class TGuiCmdQueue;
class TGuiCmdTarget;

class TGuiSyncThread final : public TThread
{
public:
    // ZuClock units between two flushes of the log files.
    static constexpr u32 kFlushPeriod = 200;

    // queue: the process's GUI command queue; target: the handlers.
    TGuiSyncThread(bool createSuspended, TGuiCmdQueue& queue, TGuiCmdTarget& target);
    ~TGuiSyncThread() override;

    // True for the codes that have a handler.
    static bool IsGuiCmdCode(u32 code);

    // The queue's fill after the command taken last, in percent.
    u32 Fill() const { return fill_.load(std::memory_order_relaxed); }

protected:
    void Execute() override;

private:
    // Runs the current entry's handler in the GUI thread.
    void ProcessGuiCmd();
    // In the GUI thread: the current entry's handler, then the fill bar.
    void RunCurrent();

    TGuiCmdQueue& queue_;
    TGuiCmdTarget& target_;
    // The copy of the entry being handled; the handler reads it while this
    // thread waits.
    TGuiCmdEvent current_;
    zString unitPrefix_{"Unknown: "};
    std::atomic<u32> fill_{0};
    // ZuClock at the last flush. The first is due 2 s after start-up.
    u32 lastFlush_ = 0;
};

// The program's queue thread while the worker threads run; nullptr
// otherwise. GUI thread only.
extern TGuiSyncThread* GuiSyncThread;
