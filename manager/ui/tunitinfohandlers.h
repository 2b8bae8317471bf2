// The GUI commands that show what the unit says about itself: its
// identification (Gc_DeviceInfo), serial number, system password,
// temperatures and duplication counter, its Ethernet link and IP settings,
// and the clearing of all of it (Gc_ClearStatus). GUI thread only.
#pragma once

#include "tguicmdcontext.h"
#include "zstring.h"
#include "zutypes.h"

// Words of the identification block (Gc_DeviceInfo).
constexpr u32 kIdBlockWords = 57;

// A temperature in half degrees as "<sign><degrees>.<0 or 5>": -3 is
// "-1.5", 75 is "37.5".
zString HalfDegreesText(i32 halfDegrees);
// "Compact Flash/Micro Drive", "SD", "USB" or "<Unknown>".
zString MediaTypeText(u32 mediaType);
// A text the unit keeps in bytes words of its block, from word first on: up
// to the first zero byte, at most bytes of them, terminated or not.
zString UnitBlockText(const u32* block, u32 first, u32 bytes);

// The bits of the link status.
enum TLinkStatusBit : u32 {
    kLinkUp = 0x1,
    kLinkFullDuplex = 0x2,
    kLink100Mbit = 0x4,
    kLinkAutoNegotiation = 0x8,
    kLinkDhcp = 0x100,
};

class TUnitInfoHandlers
{
public:
    explicit TUnitInfoHandlers(const TGuiCmdContext& context) : c_(context) {}

    // Gc_ClearStatus, apart from the slot rows.
    void ClearStatus();
    // Gc_DeviceInfo: the 57 words of the identification block.
    void ShowDeviceInfo(const u32* block);
    void ShowSerialNumber(const zString& text);
    void ShowSystemPassword(const zString& text);
    // Gc_IpLinkStatus, and the link part of Gc_IpSettings.
    void ShowLinkStatus(u32 status);
    // Gc_IpSettings: address, mask, gateway, MAC bytes 0-3 and 4-5, link.
    void ShowIpSettings(const u32 (&args)[6]);
    // Gc_Temperatures: two temperatures in half degrees, the counter.
    void ShowTemperatures(u32 first, u32 second, u32 counter);

private:
    TGuiCmdContext c_;
};
