// The UDP load protocol on the wire: the request datagram that asks the
// device for a load or a setup, and the TFTP-like opcodes of the transfer
// (big-endian words). Plain code over bytes, so tests and the fuzzer drive
// it directly.
#pragma once

#include "zdata.h"
#include "zstring.h"
#include "zutypes.h"

constexpr u16 kTloadOpReadRequest = 1;
constexpr u16 kTloadOpData = 3;
constexpr u16 kTloadOpAck = 4;
constexpr u16 kTloadOpError = 5;

constexpr u32 kTloadBlockSize = 1024;
constexpr u32 kTloadHeaderSize = 4;
constexpr u32 kTloadReceiveSize = 1028;
// The device's request port, and the port a passive loader listens on.
constexpr u16 kTloadDevicePort = 20069;
constexpr u16 kTloadPassivePort = 69;

constexpr char kTloadLoadPrefix[] = "VOK_TFTP_REQUEST=LOAD";
constexpr char kTloadSetupPrefix[] = "VOK_TFTP_REQUEST=SETUP";

// prefix ',' password ',' name and one zero byte.
zData TloadRequest(u32 setup, const zString& password, const zString& name);
// The four header bytes of a DATA datagram.
void TloadDataHeader(u8* header, u16 block);

struct TloadReply {
    u32 length;   // bytes received
    u16 opcode;   // valid with length >= 2
    u16 number;   // block number or error code, valid with length >= 4
    zString text; // ERROR text, cleaned
};
// Reads what the datagram holds, never past length.
void TloadParseReply(const u8* bytes, u32 length, TloadReply& reply);
// An ERROR text for display: up to its zero byte or the end of the
// datagram, every byte outside 0x20..0x7E shown as '.'.
zString TloadCleanText(const u8* bytes, u32 length);
// The file name and extension behind the last '/'.
zString TloadBaseName(const zString& path);
