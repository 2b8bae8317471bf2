// The channels the update opens itself between loader runs: the COM port
// and the FTDI USB device, both quiet (errors are recorded in the channel,
// never reported). The real ones by default; tests hand out in-memory
// channels that answer as a unit would.
#pragma once

#include "zduplex.h"
#include "zstring.h"
#include "zutypes.h"

#include <memory>

// The open code of every COM port the update opens: 115200 baud, 8N1.
constexpr u32 kUpdateComOpenCode = 0x480;

class TUpdateChannels
{
public:
    virtual ~TUpdateChannels() = default;
    // COM<com>; a failed open leaves its code in GetErrorCode().
    virtual std::unique_ptr<zDuplex> OpenCom(u32 com);
    // The device with that serial number; a failed open leaves its code in
    // GetErrorCode(). nullptr when the FT library itself cannot be used.
    virtual std::unique_ptr<zDuplex> OpenUsb(const zString& serial);
};
