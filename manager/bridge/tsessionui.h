// What the device session asks of the window. The session never touches a
// control: everything it shows goes through GUI commands (Poster), and what
// needs an answer (the interface dialog, the unit list and the choice, the
// interrogation lines, the settings shown when a write is served) is one call
// here, made from the service thread. The window runs each call in the GUI
// thread and returns when it is done (Synchronize), so the session waits
// meanwhile; tests implement it with a recording fake that answers from a
// script. No call may be made from the GUI thread itself.
#pragma once

#include "tguicmdposter.h"
#include "tsettingssnapshot.h"
#include "zstring.h"
#include "zutypes.h"

#include <vector>

// Colours the session hands to the interface dialog with its status text.
constexpr u32 kClWindowTextColour = 0x80000008;
constexpr u32 kRedColour = 0x000000FF;

class TSessionUi
{
public:
    virtual ~TSessionUi() = default;

    // Where every GUI command of the session goes (the process's queue in the
    // program). It outlives the session.
    virtual TGuiCmdPoster& Poster() = 0;

    // The interface-selection dialog, shown modally with statusText in
    // statusColour. On OK true, with the chosen type and host written into
    // the two arguments; on cancel (or when the dialog is already open)
    // false and both unchanged.
    virtual bool SelectInterface(u32& interfaceType, zString& host, const zString& statusText,
                                 u32 statusColour) = 0;

    // The unit list of the choice dialog: emptied at the start of a search,
    // then one line per unit found (the session has removed repeats).
    virtual void ClearUnitList() = 0;
    virtual void AddUnitLine(const zString& line) = 0;
    // The choice among the listed units, modal, the first line selected; the
    // all-detected check box is usable only when allDetectedOffered. Returns
    // the chosen line's index, or -1 when the operator cancelled; ticked says
    // whether the all-detected box was ticked at OK.
    virtual i32 ChooseUnit(bool allDetectedOffered, bool& ticked) = 0;
    // The main window's list of the chosen unit or units (DevSelList).
    virtual void SetChosenUnits(const std::vector<zString>& lines, i32 selected) = 0;

    // The interrogation dialog. OpenInterrogation asks the window to open it
    // (posted, it returns at once); the session polls InterrogationVisible.
    // SetInterrogationLine sets line 0, 1 or 2 (after closing this program's
    // own error boxes); progress 0..100 moves the bar, -1 leaves it. A
    // negative index closes the dialog.
    virtual void OpenInterrogation() = 0;
    virtual bool InterrogationVisible() = 0;
    virtual void SetInterrogationLine(i32 index, const zString& text, i32 progress) = 0;
    // Closes the error boxes this program left open (never another
    // program's windows).
    virtual void CloseErrorBoxes() = 0;

    // What the settings controls show now (Rq_SaveSettings, Rq_Operation
    // with unsaved settings, Rq_SaveIp).
    virtual KdrConfigSnapshot ConfigSnapshot() = 0;
    virtual KdrIpSnapshot IpSnapshot() = 0;

    // A warning for the operator (a message box in the window); the session
    // waits until it is answered.
    virtual void ShowWarning(const zString& text) = 0;
};
