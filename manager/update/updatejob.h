// What the operator chose for one firmware update, as the progress dialog
// keeps it for the worker, and the interfaces the update can use. The job is
// complete before the worker starts and is only read from then on.
#pragma once

#include "zstring.h"
#include "zutypes.h"

// The index of the interface list, which picks the pre-check and the flow.
enum TUpdateInterface : u32 {
    kUpdateUdp = 0,
    kUpdateComSetup = 1,
    kUpdateComBootBlock = 2,
    kUpdateUsbSetup = 3,
};
constexpr u32 kUpdateInterfaces = 4;
// The items of the interface list, by TUpdateInterface.
extern const char* const kUpdateInterfaceItems[kUpdateInterfaces];

// The COM ports the dialog offers: 1..kUpdateComPorts.
constexpr u32 kUpdateComPorts = 9;

struct TUpdateJob {
    zString ImagePath;
    zString ProgramFolder; // ends in a separator
    u32 HostIp = 0;        // first octet in the low byte
    u32 SkipConnCheck = 0; // 1: the pre-check does not judge the reply
    zString Password;
    zString UsbSerial;
    u32 UpdateInterfaceType = kUpdateUdp;
    u32 ComPort = 0;
};
