// What the update worker does to the progress dialog and the main window.
// The worker thread calls these; the window's implementation runs each one
// in the GUI thread and returns when it is done, tests record them.
#pragma once

#include "zstring.h"
#include "zutypes.h"

class TUpdateView
{
public:
    virtual ~TUpdateView() = default;

    // The status text (red when it begins with "Error"), the caption, the
    // progress bar (0..100).
    virtual void SetStatus(const zString& text) = 0;
    virtual void SetCaption(const zString& text) = 0;
    virtual void SetProgress(u32 value) = 0;
    // Stops the main window's session threads before the first loader runs.
    virtual void SyncStopConnection() = 0;
    // The run is over: the dialog's OK button may close it.
    virtual void SyncEnableOk() = 0;
};
