// The shared words of the main window that the device engine reads. The
// window publishes them; the session threads read them without a lock, so
// each is an atomic word with one writer.
#pragma once

#include "zstring.h"
#include "zutypes.h"

#include <atomic>

// Set once when the program starts to close; ends every wait of the session.
extern std::atomic<u32> AppClosing;
// Set when the operator chose another interface; ends every wait of the
// session until the session starts the new one.
extern std::atomic<u32> InterfaceChanged;
// Set by every settings edit; cleared when the unit's settings arrive.
extern std::atomic<u32> SaveNeeded;
// How a connection attempt reaches the unit: 0 offline, 1 USB, 2 IP with
// discovery on the local network, 3 IP with the host in HostAddress. Written
// by the window (the interface dialog, the profile) and by the session (a
// host that does not resolve makes it offline).
enum TInterfaceType : u32 {
    kInterfaceOffline = 0,
    kInterfaceUsb = 1,
    kInterfaceUdpSearch = 2,
    kInterfaceUdpHost = 3,
};
extern std::atomic<u32> InterfaceType;
// The host text of interface 3 (a name or a dotted address), behind a lock:
// the window writes it while the session may read it.
zString GetHostAddress();
void SetHostAddress(const zString& host);

// ZuClock stamp the KdrMain connect measures its window from; moved to "now"
// whenever the unit reports interface-card progress.
extern std::atomic<u32> ConnectWaitStart;

// True when a wait of the session should end early.
inline bool SessionAbortRequested()
{
    return AppClosing.load(std::memory_order_acquire) != 0 ||
           InterfaceChanged.load(std::memory_order_acquire) != 0;
}

// The profile's LogsPath (relative to the program's directory), published by
// the window; the link log is written there.
void SetLogsPath(const zString& path);
// The program's directory joined with LogsPath, without a closing separator.
zString LinkLogFolder();
