// The settings the session writes to the unit: the configuration set of 19
// KDR_ variables (WriteConfiguration) and the IP settings (WriteIpSettings),
// encoded from a snapshot of the main window's controls. The window fills a
// snapshot in the GUI thread when the request is served and hands it to the
// session through the session's seam; the session posts every record of
// EncodeKdrConfiguration in order (argument XMI_VAR_ARG_CONFIG) and the one
// of EncodeIpSettings (argument XMI_VAR_ARG_SINGLE). Neither changes
// SaveNeeded: that is cleared when the unit's settings come back.
#pragma once

#include "tsettingssnapshot.h"
#include "zdata.h"
#include "zstring.h"
#include "zutypes.h"

#include <vector>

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
