// What travels on the link: the 4-byte frame header, the frame codes and the
// engine's local events (one numbering), the XID information field, and the
// two transport forms (stream with 0xFF framing, doubling and CRC-16; one
// frame per datagram).
#pragma once

#include "zutypes.h"

enum LapZuFrameCode : u32 {
    LAPZU_XID = 1,
    LAPZU_SABME = 2,
    LAPZU_UA = 3,
    LAPZU_DISC = 4,
    LAPZU_DATA = 5,
    LAPZU_RR = 6,
    LAPZU_RNR = 7,
    LAPZU_REJ = 8,
    LAPZU_SREJ = 9,
    LAPZU_UI = 10,
    LAPZU_DM = 11,
};

// Local events; they never appear on the wire (a wire code has 5 bits).
enum LapZuEventCode : u32 {
    LAPZU_EV_START = 32,
    LAPZU_EV_QUEUED = 33,
    LAPZU_EV_TICK = 34,
    LAPZU_EV_DISCONNECT = 35,
    LAPZU_EV_TX_DONE = 36,
    LAPZU_EV_RX_READY = 37,
    LAPZU_EV_ABORT = 48,
    LAPZU_EV_DATA_TOO_LONG = 49,
    LAPZU_EV_DATA_BAD = 50,
    LAPZU_EV_DATA_REPEAT = 51,
    LAPZU_EV_DATA_NO_SLOT = 52,
    LAPZU_EV_TOO_LONG = 53,
    LAPZU_EV_BAD_FRAME = 54,
};

// The argument that goes with a code: bit 0 P/F, bit 1 C/R, bits 8-15 N(R)
// (or the code of UI), bits 16-23 N(S).
constexpr u32 LAPZU_ARG_PF = 0x01;
constexpr u32 LAPZU_ARG_CR = 0x02;
constexpr u32 LapZuArgNR(u32 arg)
{
    return (arg >> 8) & 0xFF;
}
constexpr u32 LapZuArgNS(u32 arg)
{
    return (arg >> 16) & 0xFF;
}

constexpr u8 LAPZU_SIGNATURE = 0x4C; // 'L'
constexpr u32 LAPZU_HEADER_SIZE = 4;
constexpr u8 LAPZU_FLAG = 0xFF;

// Header word (little-endian on the wire).
constexpr u32 LapZuHeaderWord(u32 code, u32 arg)
{
    return LAPZU_SIGNATURE | (code & 0x1F) << 8 | (arg & 3) << 13 | ((arg >> 8) & 0xFFFF) << 16;
}
void LapZuPutHeader(u8* dst, u32 code, u32 arg);
inline u32 LapZuHeaderCode(const u8* h)
{
    return h[1] & 0x1F;
}
inline u32 LapZuHeaderArg(const u8* h)
{
    return static_cast<u32>(h[1] >> 5) | static_cast<u32>(h[2]) << 8 | static_cast<u32>(h[3]) << 16;
}

// The text a trace line shows beside a code: letter 'Q' (frame sent), 'A'
// (frame or event arrived, lower case) or 'S' (status). "" when the code has
// no name.
const char* LapZuTraceName(char letter, u32 code);

// XID information field: identifier, value length, value (little-endian).
constexpr u8 LAPZU_XID_MAIN = 'M';
constexpr u32 LAPZU_XID_MAIN_SIZE = 12;
constexpr u8 LAPZU_XID_VERSION = 1;
constexpr u32 LAPZU_XID_SIZE = 2 + 12 + 5 * (2 + 4); // 44
// Defaults for a peer whose XID has no main parameter.
constexpr u32 LAPZU_XID_DEFAULT_SIZE = 128;
constexpr u32 LAPZU_XID_DEFAULT_WINDOW = 15;

struct LapZuXidValues {
    u32 jFlag;
    u32 rb, tb, rw, tw;
    u32 n, v, s, r, f;
};
// Writes the 44-byte field; returns its length.
u32 LapZuBuildXid(u8* dst, const LapZuXidValues& values);

// Stream form of one frame: 0xFF, length high, length low, header, information
// field, CRC low, CRC high; every 0xFF after the start byte is doubled (the
// high length byte never is 0xFF). The CRC runs over the undoubled length,
// header and information field. dst holds at least 2 x (7 + infoLength) bytes.
typedef void (*LapZuCrcFn)(u8 byte, u16& reg);
// Returns the coded length.
u32 LapZuCodeStream(u8* dst, const u8* header, const u8* info, u32 infoLength, LapZuCrcFn crc);
