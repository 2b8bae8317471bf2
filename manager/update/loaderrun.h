// One run of a firmware loader as the update flows start it: the program,
// its argument vector, what it gets in its environment, and the texts its
// progress lines are shown with. The builders give every flow's run; they
// take the values from outside (password, USB serial number) only after the
// checks below, and the image path always after "--", so no value can turn
// into a switch.
//
// The unit's password never stands in an argument: VokTLoad takes it from
// its environment. What a message shows of a run is CommandLine(), which
// holds no environment and masks a /Psw value should one ever be there.
#pragma once

#include "zstring.h"
#include "zutypes.h"

#include <vector>

constexpr char kVokTLoadName[] = "VokTLoad";
constexpr char kVokXLoadName[] = "VokXLoad";
// Where VokTLoad reads the password when /Psw is not given.
constexpr char kTloadPasswordEnv[] = "KDR_TLOAD_PASSWORD";
// The unit's request port, which VokTLoad uses by default.
constexpr u32 kUpdateUdpPort = 20069;

struct TLoaderRun {
    zString program; // the loader's full path
    std::vector<zString> args;
    std::vector<zString> env; // "NAME=value", set over the manager's own
    // The status texts of P, Q and L lines; nullptr: the run writes none.
    const char* pText = nullptr;
    const char* qText = nullptr;
    const char* lText = nullptr;

    // The run as messages show it: the program and the image in double
    // quotes, the value of any /Psw switch masked.
    zString CommandLine() const;
};

// folder (ending in a separator) + the loader's name.
zString LoaderPath(const zString& folder, const char* name);

// "" when the value may be passed, else the status text of the refusal:
// a password of at most 79 characters of 0-9, A-Z and '_' (empty for a unit
// without one, as VokTLoad takes it); a USB serial number of 1 to 15
// letters and digits.
zString CheckLoaderPassword(const zString& password);
zString CheckUsbSerial(const zString& serial);

// VokTLoad over UDP: module 0 (OS) or 1 (AP) to ip, from the local port of
// the pre-check.
TLoaderRun UdpModuleRun(const zString& folder, u32 ip, const zString& password, u32 srcPort,
                        const zString& image, u32 module);
// VokXLoad on a COM port: the boot block load of the OS, the setup-mode
// entry, and a module in setup mode.
TLoaderRun ComBootBlockRun(const zString& folder, u32 com, const zString& image);
TLoaderRun ComSetupEntryRun(const zString& folder, u32 com);
TLoaderRun ComSetupModuleRun(const zString& folder, u32 com, const zString& image, u32 module);
// VokXLoad on the USB device with that serial number.
TLoaderRun UsbSetupEntryRun(const zString& folder, const zString& serial);
TLoaderRun UsbSetupModuleRun(const zString& folder, const zString& serial, const zString& image,
                             u32 module);
