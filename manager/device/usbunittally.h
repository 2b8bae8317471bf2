// The tally of one USB search: which units the walk over the device list
// identified, whether the walk may stop early, and what the search leaves
// for the session. SearchUsbUnits makes one per call, reports each
// identified unit, and asks Decide at the end; the probing itself (channel,
// link, XMI requests) stays with the search.
#pragma once

#include "zstring.h"
#include "zutypes.h"

class UsbUnitTally
{
public:
    enum class Outcome {
        None,   // nothing identified: no unit this time
        Take,   // connect to Serial() without asking
        Choose, // several units: the operator chooses from the list
    };

    // lastUnitSerialNo: the serial number the unit of the previous session
    // reported; 0 when there was none.
    explicit UsbUnitTally(u32 lastUnitSerialNo) : lastUnitSerialNo_(lastUnitSerialNo) {}

    // A unit was identified: its FTDI serial text and the serial number it
    // reported. True when the walk stops here, because the unit of the
    // previous session is back (the later devices are not probed).
    bool Identified(const zString& ftdiSerial, u32 serialNo);

    Outcome Decide() const;
    // The FTDI serial of the unit last identified.
    const zString& Serial() const { return serial_; }
    u32 Count() const { return count_; }

private:
    bool iPreviousUnit() const { return lastRead_ != 0 && lastRead_ == lastUnitSerialNo_; }

    u32 lastUnitSerialNo_;
    u32 lastRead_ = 0;
    u32 count_ = 0;
    zString serial_;
};
