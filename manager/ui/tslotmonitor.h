// The slot indicators' pass: from one reading of the unit's blink patterns,
// which indicators must change colour now. Each pattern bit is the colour's
// state in one blink phase; a pass looks at one phase for every row and then
// steps the phase on. No threads, clock or widgets: the indicator thread
// reads the session's words into a TSlotIndicators and shows what comes out.
#pragma once

#include "zutypes.h"

// Row 0 is the master card, row n (1..60) port n.
constexpr u32 kSlotRows = 61;
constexpr u32 kMaxSlotPorts = kSlotRows - 1;
// The master row's indicator is active while this bit of the mask is set.
constexpr u64 kMasterLedBit = u64{1} << 63;

// What an indicator shows: red adds 2, green 1.
enum TLedState : u32 {
    kLedNeutral = 0,
    kLedGreen = 1,
    kLedRed = 2,
    kLedYellow = 3,
};
// The colour of each state as the unit's colour words (0x00BBGGRR; the top
// bit marks a system colour, here the face of a button).
constexpr u32 kLedColourWords[] = {0x8000000F, 0x008000, 0x0000FF, 0x00FFFF};

struct TSlotIndicators {
    u32 numSlaves = 0;     // ports of the unit; more than 60 counts as 60
    u64 validSlotMask = 0; // bit n-1: port n present; kMasterLedBit: the master row
    u32 phaseCount = 0;    // blink phases in a cycle, taken modulo 32 (0: 32)
    u32 red[kSlotRows] = {};
    u32 green[kSlotRows] = {};
};

struct TLedChange {
    u32 row;
    TLedState state;
};

class TSlotMonitor
{
public:
    TSlotMonitor();

    // One pass: the active rows 0..numSlaves whose state at the current phase
    // differs from the one last shown, in row order, recorded as shown; then
    // the phase steps on. Returns how many changes were written.
    u32 Pass(const TSlotIndicators& in, TLedChange (&changes)[kSlotRows]);

    // The phase bit the next pass reads.
    u32 Phase() const { return phase_; }

private:
    // Nothing shown yet: the first pass paints every active row, whatever
    // an earlier indicator thread left on it.
    static constexpr u32 kUnknown = ~u32{0};

    u32 phase_ = 1;
    u32 shown_[kSlotRows];
};
