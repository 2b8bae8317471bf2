// The start of a firmware update from the main window's Upgrade button:
// the preparation dialog with the unit's values, the job, the worker, the
// progress dialog, and the window's threads started again if the update
// stopped them. Runs in the GUI thread and returns when the progress
// dialog has closed.
#pragma once

#include "tupdatehost.h"
#include "tupdatethread.h"

class TUpdatePrep;
class TUpdateProc;

void ButtonUpgradeClick(TUpdateHost& host, TUpdatePrep& prep, TUpdateProc& proc,
                        const TUpdateSeams& seams = {});
