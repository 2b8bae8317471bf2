// What the identification of a unit reads from its replies, and the text of
// a unit's address in messages. Plain functions over received bytes: the
// service thread calls them with the reply data of the XMI client (its data
// and length, exactly as received), so every field is checked against the
// length before it is read.
#pragma once

#include "zstring.h"
#include "zutypes.h"

// "\"host\"", followed by " (a.b.c.d)" when host is not the dotted form of ip
// (first octet in the lowest byte). Used in the status texts of a session
// being established and of one that could not be.
zString AddressText(const zString& host, u32 ip);

// The unit's hardware version: two letters and four numbers of at most two
// digits, text form "%c%c.%02u.%02u.%02u.%02u". The firmware update checks
// images against it.
struct TDeviceHwVersion {
    static constexpr u32 kNumbers = 4;
    char letters[2] = {0, 0};
    u32 numbers[kNumbers] = {0, 0, 0, 0};
};

// Reads the hardware version text of the unit (the reply data to the version
// request, ending at its first zero byte or at length) into version, field by
// field from the left: fields the text does not supply keep their values.
// Each number is up to two decimal digits after optional blanks. Returns the
// count of fields read (0 to 6).
u32 ParseHwVersion(const u8* data, u32 length, TDeviceHwVersion& version);
zString HwVersionText(const TDeviceHwVersion& version);

// The serial-number reply: a u32, then the unit's serial text. true and the
// text (to the first zero byte or the end) when the data is longer than the
// u32; false otherwise (the session logs "<Invalid>").
bool ReadSerialReply(const u8* data, u32 length, zString& text);

// The IP settings reply's five words. The reply argument is the address.
struct TIpSettingsReply {
    static constexpr u32 kSize = 20;
    u32 macLow = 0;  // MAC bytes 1-4, first byte lowest
    u32 macHigh = 0; // MAC bytes 5-6 in the low 16 bits
    u32 mask = 0;    // first octet in the lowest byte, as every address
    u32 gateway = 0;
    u32 flags = 0; // the TIpLinkFlag bits
};
enum TIpLinkFlag : u32 {
    IP_LINK_UP = 0x1,
    IP_LINK_FULL_DUPLEX = 0x2,
    IP_LINK_100M = 0x4,
    IP_LINK_AUTONEG = 0x8,
    IP_LINK_DHCP = 0x100,
};
// true with the words when all 20 bytes arrived. A shorter reply is not
// read at all: the session logs "!W Invalid IP configuration data received"
// at identification, and ignores it in a running session.
bool ReadIpSettingsReply(const u8* data, u32 length, TIpSettingsReply& reply);
