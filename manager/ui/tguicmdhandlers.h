// TGuiCmdHandlers: the handler of every GUI command, run in the GUI thread
// by TGuiSyncThread with the entry it took from the queue. The handlers
// change the main window's controls (TMain, its form and control tables) and
// nothing else; what a command needs beyond the window comes with the
// context: the logs, the message boxes, the queue for the GUI thread's own
// posts and the dialogs. The commands of one topic live with their own
// class: the unit's information, the master image save, the slot rows, the
// sounds.
//
// How the window wires it, all in the GUI thread (TMain already has the four
// log operations of TGuiLogs and may simply implement it):
//   after the dialogs exist:
//     handlers = TGuiCmdHandlers({*this, logs, boxes, GuiCmdQueue,
//                                 forms->SystemPsw, forms->MasterImagePrep});
//   start, after LowLogThread and before ServiceThread:
//     GuiSyncThread = new TGuiSyncThread(false, GuiCmdQueue, handlers);
//   start, last:
//     TimeThread = new TTimeThread(false, ServiceThread->Dispatcher, handlers.SlotRows());
//   stop: TimeThread first, GuiSyncThread after ServiceThread (Terminate,
//     TGuiHost::WaitFor, delete); deleting GuiSyncThread closes the logs.
// The enabling rules need TMain::SetSession while ServiceThread exists, and
// the master card's step reads ServiceThread itself. The handlers outlive
// both threads.
#pragma once

#include "talarmsounds.h"
#include "tguicmdcontext.h"
#include "tguicmdtarget.h"
#include "timagesavehandlers.h"
#include "tslotrows.h"
#include "tunitinfohandlers.h"
#include "zutypes.h"

#include <QColor>

class TGuiCmdHandlers final : public TGuiCmdTarget
{
public:
    explicit TGuiCmdHandlers(const TGuiCmdContext& context);

    // --- TGuiCmdTarget ---
    // Any code of the table but Gc_LogsClosed. A block command whose block
    // has not the size of its kind is an internal fault.
    void RunGuiCmd(const TGuiCmdEvent& entry, const zString& unitPrefix) override;
    void ShowQueueFill(u32 percent) override;
    void FlushLogs() override;
    void CloseLogs() override;

    // The indicators, for the indicator thread.
    TSlotRows& SlotRows() { return slots_; }

    // The connection panel's text colour for a status text.
    static QColor ConnectionTextColour(const zString& text);

private:
    void ShowConnectionText(const zString& text);
    void ShowErrorBox(const zString& text, const zString& unitPrefix);
    void ShowStartButtons(u32 bits);
    void ShowPageText(u32 field, const zString& text);
    void ShowPercent(u32 percent);
    void ShowCaption(const zString& text);
    void ClearStatus(u32 ports);
    static const u32* Block(const TGuiCmdEvent& entry, u32 words);

    TGuiCmdContext c_;
    TUnitInfoHandlers unitInfo_;
    TImageSaveHandlers imageSave_;
    TSlotRows slots_;
    TAlarmSounds sounds_;
};
