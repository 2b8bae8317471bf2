// What the GUI command thread drives: the handlers of the commands, the
// queue's fill bar and the log files. The window's handlers implement it
// (TGuiCmdHandlers); every call comes in the GUI thread.
#pragma once

#include "tguicmdevent.h"
#include "zutypes.h"

class zString;

class TGuiCmdTarget
{
public:
    virtual ~TGuiCmdTarget() = default;

    // The handler of one command. unitPrefix goes in front of an error
    // box's caption.
    virtual void RunGuiCmd(const TGuiCmdEvent& entry, const zString& unitPrefix) = 0;
    // The queue's fill in percent after the command taken last.
    virtual void ShowQueueFill(u32 percent) = 0;
    virtual void FlushLogs() = 0;
    virtual void CloseLogs() = 0;
};
