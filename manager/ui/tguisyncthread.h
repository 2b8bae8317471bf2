// TGuiSyncThread: the taker of the GUI command queue. It wakes when a
// command is posted, or every 200 ms, and hands the waiting commands, in
// posting order, to the GUI thread: up to kBatchEntries of them in one
// Synchronize, which runs them one by one (each command's handler, then the
// queue's fill bar as it was after that command's take). Every 2 s it has
// the open log files flushed; its destructor closes them.
//
// While a handler waits in a modal dialog, or the GUI thread is busy
// elsewhere, this thread waits in Synchronize: the rest of its batch waits
// behind the handler, and new commands collect in the ring.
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
    // The most commands handed over in one Synchronize. One hand-over costs
    // far more than a handler; the batch stays short enough to keep the
    // GUI thread's own events close behind.
    static constexpr u32 kBatchEntries = 64;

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
    struct Taken {
        TGuiCmdEvent entry;
        u32 fill = 0; // the queue's fill after its take
    };

    // Takes the waiting commands into the batch, up to a full one or to an
    // undefined code (then the last); false when none waited.
    bool TakeBatch();
    // Runs the batch's handlers in the GUI thread; an undefined code is
    // fatal once those before it are done.
    void ProcessGuiCmd();
    // In the GUI thread: the first count entries of the batch in order.
    void RunBatch(u32 count);

    TGuiCmdQueue& queue_;
    TGuiCmdTarget& target_;
    // Copies of the entries being handled; the handlers read them while
    // this thread waits.
    Taken batch_[kBatchEntries];
    u32 taken_ = 0;
    zString unitPrefix_{"Unknown: "}; // GUI thread only
    std::atomic<u32> fill_{0};
    // ZuClock at the last flush. The first is due 2 s after start-up.
    u32 lastFlush_ = 0;
};

// The program's queue thread while the worker threads run; nullptr
// otherwise. GUI thread only.
extern TGuiSyncThread* GuiSyncThread;
