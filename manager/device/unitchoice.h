// TUnitChoice: the unit list of one search and the operator's choice among
// the units found, on the session's side of the window. The session keeps
// the list itself (de-duplicated by address, UnitList) and mirrors it into
// the window's choice dialog through TSessionUi: Clear is SyncClearUnitList,
// Add is SyncAddUnit, Choose is SyncChooseUnit. Runs in the service thread;
// every call into the window waits until the window has done it.
#pragma once

#include "tsearchhost.h"
#include "tsessionui.h"
#include "unitlist.h"
#include "zstring.h"
#include "zutypes.h"

class TUnitChoice
{
public:
    explicit TUnitChoice(TSessionUi& ui) : ui_(ui) {}

    // Empties the list here and in the dialog.
    void Clear();
    // Lists line unless it carries the address of a listed line (the same
    // unit answering again). True when it was added.
    bool Add(const zString& line);

    u32 Count() const { return list_.Count(); }
    const UnitList& List() const { return list_; }

    // The modal choice among the listed units: empties result.unitSerial,
    // then on OK sets it (cut to fit), unitIp when the chosen line carries an
    // address, allDetected, and the main window's list of chosen units.
    // Cancel leaves everything else as it was. allDetectedOffered makes the
    // all-detected box count (after a UDP search only).
    void Choose(bool allDetectedOffered, TSearchResult& result);

private:
    TSessionUi& ui_;
    UnitList list_;
};
