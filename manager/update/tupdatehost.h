// What the firmware update needs of the main window: the connected unit's
// values from the session, the program folder, and the stop and the start
// of the window's four worker threads. All of it is called in the GUI
// thread. The window implements it over its session; tests with stand-ins.
#pragma once

#include "identification.h"
#include "zstring.h"
#include "zutypes.h"

struct TUpdateUnitFacts {
    u32 firmwareMajor = 0; // the unit's firmware version
    u32 firmwareMinor = 0;
    u32 deviceIp = 0; // first octet in the low byte
    zString systemPassword;
    zString unitSerial;
    TDeviceHwVersion hwVersion;
};

class TUpdateHost
{
public:
    virtual ~TUpdateHost() = default;

    // The session runs (the service thread exists). Nothing is done toward
    // the unit while it does not.
    virtual bool SessionRunning() = 0;
    virtual TUpdateUnitFacts UnitFacts() = 0;
    // The folder of the program and its loaders, ending in a separator.
    virtual zString ProgramFolder() = 0;
    // Disables the window's controls and, while the session runs, clears the
    // connection panel and stops the four threads (each waited for before
    // the next is told), then deletes them.
    virtual void StopConnectionThreads() = 0;
    // Creates the four threads again, in the order of the program's start.
    virtual void StartConnectionThreads() = 0;
};
