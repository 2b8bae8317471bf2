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
        while (queue_.Take(current_))
            ProcessGuiCmd();
        const u32 now = ZuClock();
        if (now - lastFlush_ >= kFlushPeriod) {
            lastFlush_ = now;
            Synchronize([this] { target_.FlushLogs(); });
        }
    }
}

void TGuiSyncThread::ProcessGuiCmd()
{
    const u32 code = current_.code;
    if (!IsGuiCmdCode(code)) {
        zString text;
        ZuFatal(zSprintf(text, "Undefined command received by ProcessGuiCmd: %04X", code));
    }
    if (code == Gc_ErrorBox)
        unitPrefix_ = kUnitPrefix;
    fill_.store(queue_.Fill(), std::memory_order_relaxed);
    // One call per command, the handler and the fill together. It captures
    // this alone, so handing it over allocates nothing.
    Synchronize([this] { RunCurrent(); });
}

void TGuiSyncThread::RunCurrent()
{
    // Gc_LogsClosed has no handler; its one call shows the fill alone.
    if (current_.code != Gc_LogsClosed)
        target_.RunGuiCmd(current_, unitPrefix_);
    target_.ShowQueueFill(Fill());
}
