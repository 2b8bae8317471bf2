#include "tguisyncthread.h"

#include "tguicmdqueue.h"
#include "tguicmdtarget.h"
#include "zformat.h"
#include "zucontext.h"
#include "zureport.h"

namespace
{

// The prefix of an error box's caption: the boxes of the unit.
const char kUnitPrefix[] = "KDR1: ";

} // namespace

TGuiSyncThread* GuiSyncThread = nullptr;

TGuiSyncThread::TGuiSyncThread(bool createSuspended, TGuiCmdQueue& queue, TGuiCmdTarget& target)
    : TThread(createSuspended), queue_(queue), target_(target)
{
    AfterConstruction();
}

TGuiSyncThread::~TGuiSyncThread()
{
    Terminate();
    WaitFor();
    target_.CloseLogs();
}

bool TGuiSyncThread::IsGuiCmdCode(u32 code)
{
    // 13 and 27 are gaps of the table.
    return code <= GC_LAST_CODE && code != 13 && code != 27;
}

void TGuiSyncThread::Execute()
{
    // The terminate flag is read before each wait only: a thread told to end
    // still hands over what the ring holds and flushes when due.
    while (!Terminated()) {
        queue_.Wait(TGuiCmdQueue::WakePeriodMs);
        while (TakeBatch())
            ProcessGuiCmd();
        const u32 now = ZuClock();
        if (now - lastFlush_ >= kFlushPeriod) {
            lastFlush_ = now;
            Synchronize([this] { target_.FlushLogs(); });
        }
    }
}

bool TGuiSyncThread::TakeBatch()
{
    taken_ = 0;
    while (taken_ < kBatchEntries && queue_.Take(batch_[taken_].entry)) {
        Taken& t = batch_[taken_++];
        t.fill = queue_.Fill();
        fill_.store(t.fill, std::memory_order_relaxed);
        if (!IsGuiCmdCode(t.entry.code))
            break;
    }
    return taken_ != 0;
}

void TGuiSyncThread::ProcessGuiCmd()
{
    const u32 code = batch_[taken_ - 1].entry.code;
    const bool undefined = !IsGuiCmdCode(code);
    const u32 count = undefined ? taken_ - 1 : taken_;
    // It captures this and a count alone, so handing it over allocates
    // nothing.
    if (count != 0)
        Synchronize([this, count] { RunBatch(count); });
    if (undefined) {
        zString text;
        ZuFatal(zSprintf(text, "Undefined command received by ProcessGuiCmd: %04X", code));
    }
}

void TGuiSyncThread::RunBatch(u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        const Taken& t = batch_[i];
        if (t.entry.code == Gc_ErrorBox)
            unitPrefix_ = kUnitPrefix;
        // Gc_LogsClosed has no handler; its take shows the fill alone.
        if (t.entry.code != Gc_LogsClosed)
            target_.RunGuiCmd(t.entry, unitPrefix_);
        target_.ShowQueueFill(t.fill);
    }
}
