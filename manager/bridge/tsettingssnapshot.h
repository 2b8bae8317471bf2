// What the main window's settings controls show at the moment the session
// writes them to the unit: the GUI thread fills these records when the
// session asks (through its seam), so the session never reads a widget.
#pragma once

#include "zstring.h"
#include "zutypes.h"

// What the duplication settings controls show. Selector indices are as the
// controls give them: -1 for no selection.
struct KdrConfigSnapshot {
    i32 opMode = 0;               // ComboBox3: Verify, Duplicate, Duplicate and Verify, 0x10 mode
    bool eraseBefore = false;     // CheckBox4
    bool eraseAfter = false;      // CheckBox7
    bool burnIn = false;          // CheckBox16
    i32 dataSource = 0;           // ComboBox4
    bool filesOnly = false;       // CheckBox3
    i32 misSizeAction = 0;        // ComboBox8
    bool autoStart = false;       // CheckBox6
    i32 verifyCount = 0;          // ComboBox1 (index; the count is index + 1)
    i32 preTestCount = 0;         // ComboBox10
    i32 retryCount = 0;           // ComboBox9
    zString fillPattern;          // Edit71, hexadecimal
    zString fansOnTemperature;    // Edit330, decimal
    i32 masterWsAdjust = 2;       // ComboBox5 (index; the value is index - 2)
    i32 slavesWsAdjust = 2;       // ComboBox6
    bool safeMode = false;        // SafeModeCheckBox
    bool recoverHardware = false; // CheckBox12
    bool recoverSoftware = false; // CheckBox13
    zString debugMode;            // Edit131, hexadecimal
    i32 sizeUnit = 0;             // ComboBox7, a KdrSizeUnit
    zString startingLbn;          // Edit327, in sizeUnit
    zString operationSize;        // Edit328, in sizeUnit
};

// What the IP settings controls show.
struct KdrIpSnapshot {
    zString address[4]; // Edit73..Edit76, first octet first
    zString mask[4];    // Edit77..Edit80
    zString gateway[4]; // Edit81..Edit84
    bool dhcp = false;  // CheckBox17: all three words 0
};
