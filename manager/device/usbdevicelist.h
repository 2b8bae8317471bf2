// The FTDI device list of the USB search: each line of zUsbF's
// ListFtdiDevices is flags ":" type ":" "VID_xxxx&PID_xxxx" ":" location "h"
// ":" "\"serial\"" ":" "\"description\"". SearchUsbUnits reads every line
// with ParseUsbDeviceLine and probes the units it names; the fuzzer drives
// it directly. The lines come from the driver and the devices' own
// descriptors, so a line that does not read is skipped with its reason.
#pragma once

#include "zstring.h"
#include "zutypes.h"

#include <vector>

// The vendor and product of a KDR unit's USB bridge, exactly as listed.
extern const char* const kKdrUsbIds; // "VID_0403&PID_C8D2"
constexpr u32 USB_LIST_FIELDS = 6;

enum class UsbLineVerdict {
    Unit,      // a KDR unit: probe it by its serial
    Other,     // another FTDI device
    Malformed, // fewer than six fields
};

struct UsbDeviceLine {
    UsbLineVerdict verdict = UsbLineVerdict::Malformed;
    zString reason; // why a Malformed line was skipped
    zString flags, type, ids, location;
    zString serial; // without its double quotes
    zString description;
};

// Splits at ':' into at most six trimmed fields; the description takes the
// rest, so a ':' inside it changes nothing.
UsbDeviceLine ParseUsbDeviceLine(const zString& line);

// The unit line of an identified unit: its hardware text "  S/N:" and the
// FTDI serial. It carries no address, so every USB unit is listed.
zString UsbUnitLine(const zString& hardwareText, const zString& serial);

// The KDR units of a whole list (its head, as ListFtdiDevices returns it;
// nullptr for none), in list order. skipped receives the reasons of lines
// that did not read, when given.
std::vector<UsbDeviceLine> UsbUnitsOfList(const zString* head,
                                          std::vector<zString>* skipped = nullptr);
