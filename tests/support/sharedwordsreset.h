// Puts the words the manager's threads share, and the settings the window
// publishes, back to their state at start, between tests. Header only: its
// users link the bridge library.
#pragma once

#include "kdrglobals.h"
#include "tpublishedsettings.h"

inline void ResetSharedWords()
{
    AppClosing = 0;
    InterfaceChanged = 0;
    SaveNeeded = 0;
    InterfaceType = kInterfaceOffline;
    SetHostAddress("");
    PublishedSettings.lapdLog = false;
    PublishedSettings.binaryLog = false;
}
