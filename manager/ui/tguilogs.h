// The two running logs as the GUI command thread and its handlers use them:
// the global log (the view and SysLog.log) and the device log (the memo and
// devlog.log). The window implements it; everything here runs in the GUI
// thread.
#pragma once

#include "zutypes.h"

class zString;

class TGuiLogs
{
public:
    virtual ~TGuiLogs() = default;

    // One line of the global log; device 0 is the first unit.
    virtual void WriteGlobalLog(u32 device, const zString& text) = 0;
    // One line of the unit's own output: devlog.log, then the memo.
    virtual void WriteDeviceLogLine(const zString& line) = 0;
    // The open files' buffers to disk: devlog.log first, then SysLog.log.
    virtual void FlushLogs() = 0;
    // Both files closed, devlog.log first; a later line opens them again.
    virtual void CloseLogs() = 0;
};
