// The settings the session writes to the unit: the configuration set of 19
// KDR_ variables (WriteConfiguration) and the IP settings (WriteIpSettings),
// encoded from a snapshot of the main window's controls. The window fills a
// snapshot in the GUI thread when the request is served and hands it to the
// session through the session's seam; the session posts every record of
// EncodeKdrConfiguration in order (argument XMI_VAR_ARG_CONFIG) and the one
// of EncodeIpSettings (argument XMI_VAR_ARG_SINGLE). Neither changes
// SaveNeeded: that is cleared when the unit's settings come back.
//
// The snapshot records depend on the runtime library only, so that the seam
// between engine and window can carry them.
#pragma once

#include "zdata.h"
#include "zstring.h"
#include "zutypes.h"

#include <vector>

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

// One row of the configuration set: the variable, its type and mode, and
// how its value comes from the snapshot. The size follows from the type.
struct KdrConfigRow {
    const char* name;
    u32 type; // XMI_VAR_U32 or XMI_VAR_U64
    u32 mode;
    u64 (*value)(const KdrConfigSnapshot& s);
};
constexpr u32 KDR_CONFIG_ROWS = 19;
extern const KdrConfigRow kKdrConfigRows[KDR_CONFIG_ROWS];

// The records of the configuration set, in the order they are sent. A
// selector index outside its table is an internal inconsistency of the
// window: the fatal reports "Undefined CfgOpMode index: %u" and
// "Undefined CfgDataSource index: %u".
std::vector<zData> EncodeKdrConfiguration(const KdrConfigSnapshot& s);

// The three words of the IP settings (each octet up to 255, the first edit
// in the lowest byte), and their ETH0_IP_MASK_GATE record.
void KdrIpWords(const KdrIpSnapshot& s, u32& address, u32& mask, u32& gateway);
zData EncodeIpSettings(const KdrIpSnapshot& s);
