// What the unit searches (the UDP discovery and the USB identification) need
// of the session that runs them, and what a search leaves for it. The
// service thread implements the host; tests implement it with a fake.
#pragma once

#include "tguicmdposter.h"
#include "tsessionui.h"
#include "zstring.h"
#include "zutypes.h"

class TTransport;

class TSearchHost
{
public:
    virtual ~TSearchHost() = default;

    // The window's side: the unit list, the choice, the chosen units.
    virtual TSessionUi& Ui() = 0;
    // Error boxes and status lines.
    virtual TGuiCmdPoster& Poster() = 0;
    // A line of the interrogation dialog (0 the interface, 1 the step, 2 its
    // outcome); the first line of 0 or more opens the dialog, a negative
    // index closes it.
    virtual void ShowInterrogation(i32 index, const zString& text) = 0;
    // The USB search probes one candidate at a time over a transport of its
    // own: while it does, the session's transport is that one (nullptr when
    // none), so the link log and the dump follow it; OpenLogs opens both.
    virtual void SetProbeTransport(TTransport* transport) = 0;
    virtual void OpenLogs() = 0;
};

// What one search leaves (the members of the same names of the session).
struct TSearchResult {
    static constexpr u32 kSerialSize = 20;
    u32 unitIp = 0;                    // UDP: the chosen unit's address; 0 none
    char unitSerial[kSerialSize] = {}; // the chosen unit's serial text; empty none
    u32 allDetectedOffered = 0;        // left unchanged unless the search sets it
    u32 allDetected = 0;               // set by a choice among several units
};
