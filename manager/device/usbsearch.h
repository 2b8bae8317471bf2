// TUsbSearch: one search for the KDR units on USB (SearchUsbUnits). It takes
// the FTDI device list, and probes each KDR bridge in list order over the
// whole link stack (a quiet zUsbF, a stream TTransport, a TXmi): reset of the
// unit's manager interface, echo, hardware information, serial number. The
// interrogation dialog shows the steps. The walk stops early at the unit of
// the previous session; several units go to the operator's choice.
//
// A device that cannot be opened, whose link does not start, or that stays
// silent (no reset answer, an echo or serial request that times out) is
// skipped without a message; a wrong version code or echo shows an error box
// and skips it. A device line that does not read is skipped with a status
// line. Only one candidate is open at a time.
#pragma once

#include "tsearchhost.h"
#include "unitchoice.h"
#include "zstring.h"
#include "zutypes.h"

// The echo the manager sends and expects back: alternating bit pairs in
// every byte and a different byte in each place, so a unit that answers with
// a default, a shifted or a byte-swapped value fails the check.
constexpr u32 USB_ECHO_VALUE = 0xC35A9633;
// The XMI version code this manager speaks.
constexpr u32 USB_XMI_VERSION = 1;

struct TUsbSearchConfig {
    u32 settleMs = 100;      // after the XMI client is made, before the reset
    u32 noUnitSleepMs = 100; // a search that found nothing lasts at least this
};

class TUsbSearch
{
public:
    explicit TUsbSearch(TSearchHost& host, const TUsbSearchConfig& config = TUsbSearchConfig());

    // One search. lastUnitSerialNo: the serial number the unit of the
    // previous session reported (0 none). result.unitSerial: empty when no
    // unit was identified or the choice was cancelled; the FTDI serial of the
    // one unit, or of the unit of the previous session; else the operator's
    // choice (allDetectedOffered is then 0). The interrogation dialog is
    // closed and the probe transport cleared on return.
    void Search(u32 lastUnitSerialNo, TSearchResult& result);

    const TUnitChoice& Choice() const { return choice_; }

private:
    struct Probe;
    // Identifies the unit behind ftdiSerial; true with its line, the serial
    // number it reported.
    bool iProbe(const zString& ftdiSerial, zString& line, u32& serialNo);
    void iErrorBox(const zString& text);

    TSearchHost& host_;
    TUsbSearchConfig config_;
    TUnitChoice choice_;
};
