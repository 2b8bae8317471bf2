// The list of found units and the operator's choice among them. A UDP line
// is name " S/N:" serial " at " dotted-address; a USB line is hardware-text
// "  S/N:" serial. The session keeps one UnitList per search and mirrors it
// into the unit choice dialog: SyncClearUnitList is Clear, SyncAddUnit is
// Add, and SyncChooseUnit hands the dialog's answer to ApplyUnitChoice and
// stores what it returns.
//
// The two markers are read from the end of a line, because the line ends in
// what the manager itself appended while the unit's own texts come first: a
// " at " or "S/N:" inside a unit's name cannot move the address or the
// serial.
#pragma once

#include "zstring.h"
#include "zutypes.h"

#include <vector>

// UnitSerial: up to 19 characters and the terminating zero.
constexpr u32 UNIT_SERIAL_SIZE = 20;

class UnitList
{
public:
    void Clear() { lines_.clear(); }
    // Adds line unless it carries an address and a listed line carries the
    // same one (the same unit answering again). True when added.
    bool Add(const zString& line);

    u32 Count() const { return static_cast<u32>(lines_.size()); }
    const zString& At(u32 index) const { return lines_[index]; }
    const std::vector<zString>& Lines() const { return lines_; }
    // The address of a listed UDP unit (the search takes it when it is the
    // only one); false for a line without a readable address.
    bool AddressOf(u32 index, u32& ip) const;

private:
    std::vector<zString> lines_;
};

// The text after the last " at " of line; false when it has none.
bool UnitLineAddress(const zString& line, zString& address);
// A dotted IPv4 text of exactly four decimal pieces into ip (first octet in
// the lowest byte). "" on success, else the error text; ip is then unchanged.
zString UnitAddressToIp(const zString& text, u32& ip);

// Copies text into a UnitSerial field, cut to what fits with its zero.
void CopyUnitSerial(char (&field)[UNIT_SERIAL_SIZE], const zString& text);

// The dialog entry of the all-detected mode.
extern const char* const kAllDetectedEntry; // "<All detected>"

struct UnitChoice {
    bool chosen = false; // false: cancelled; nothing below applies
    char unitSerial[UNIT_SERIAL_SIZE] = {};
    bool hasIp = false; // UnitIp is set only for a line with an address
    u32 ip = 0;
    std::vector<zString> devSelItems; // DevSelList, in order
    u32 devSelIndex = 0;              // its selected entry
    u32 allDetected = 0;
};

// What the operator's answer in the unit choice dialog means. ok: the dialog
// ended with OK; index: the chosen line; allDetectedTicked: the dialog's
// all-detected box, which counts only when allDetectedOffered (after a UDP
// search). The serial text is everything after "S/N:" up to a CR LF, cut to
// fit UnitSerial; the address is read from the whole line (UnitLineAddress),
// and a line whose address does not read leaves UnitIp as it is.
UnitChoice ApplyUnitChoice(const UnitList& list, bool ok, u32 index, bool allDetectedOffered,
                           bool allDetectedTicked);
