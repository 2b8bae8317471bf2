/*
 * Interface list texts, in the order of TUpdateInterface's index values.
 */
#include "updatejob.h"

const char* const kUpdateInterfaceItems[kUpdateInterfaces] = {
    "Ethernet (UDP:20069)/Setup Mode",
    "COM Port/Setup Mode",
    "COM Port/Bootblock Mode (recovery)",
    "USB/Setup Mode",
};
