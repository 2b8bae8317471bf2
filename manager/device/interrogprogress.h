// The interface-card progress in the interrogation dialog's outcome line.
// The XMI client reports "Interface Card detected: 3/12" there while the
// unit detects its cards; SyncInterrogation reads the line with
// ParseInterrogProgress, restarts the connect window (ConnectWaitStart) when
// it is a progress line, and moves the bar when a percent came with it.
#pragma once

#include "zstring.h"
#include "zutypes.h"

// The interrogation dialog's lines.
constexpr i32 INTERROG_LINE_INTERFACE = 0;
constexpr i32 INTERROG_LINE_REQUEST = 1;
constexpr i32 INTERROG_LINE_STATE = 2;
constexpr i32 INTERROG_CLOSE = -1;

struct InterrogProgress {
    bool detected = false;   // the text holds "detected: "
    bool hasPercent = false; // two numbers followed and the second is not 0
    u32 percent = 0;         // first x 100 / second, held to 0..100
};

// Reads the text of the outcome line (INTERROG_LINE_STATE; other lines carry
// no progress). The numbers are "%d/%d" right after "detected: ", each an
// optional sign and decimal digits after optional blanks.
InterrogProgress ParseInterrogProgress(const zString& text);
