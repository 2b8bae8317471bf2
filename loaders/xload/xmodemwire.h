// The X-Modem load protocol on the wire: the control bytes and reply
// letters of the device's internal loader, the block frame (SOH, number, its
// complement, 128 data bytes, an 8-bit sum or, in the ARM boot block's form,
// the X-Modem CRC-16), the reboot control block, and the texts the loader
// makes of what the device sent. Plain code over bytes, so tests and the
// fuzzer drive it directly.
#pragma once

#include "zdata.h"
#include "zstring.h"
#include "zutypes.h"

constexpr u8 kXmSoh = 0x01;
constexpr u8 kXmEot = 0x04;
constexpr u8 kXmAck = 0x06;
constexpr u8 kXmNak = 0x15;
constexpr u8 kXmXon = 0x11;

constexpr u32 kXmDataSize = 128;
constexpr u32 kXmFrameSum = 132; // with the 8-bit sum
constexpr u32 kXmFrameCrc = 133; // with the CRC-16, high byte first
constexpr u32 kXmFrameMax = kXmFrameCrc;

// What XmDeviceMsgText reads at most after an unexpected reply.
constexpr u32 kXmMsgReadMax = 5119;

// Device reply letters.
constexpr u8 kXmReplyArmAck = 'A';     // loader request (both forms)
constexpr u8 kXmReplyArmCrc = 'C';     // the ARM boot block's CRC request
constexpr u8 kXmReplyControl = 'R';    // control block received
constexpr u8 kXmReplyKeyOk = 'r';      // key check passed
constexpr u8 kXmReplyIllegal = 'U';    // illegal image
constexpr u8 kXmReplyMismatch = 'u';   // hardware/firmware mismatch; after 'F': checksum bad
constexpr u8 kXmReplyPart = 'p';       // part mismatch
constexpr u8 kXmReplyProgError = 'x';  // programming error, 4 detail bytes follow
constexpr u8 kXmReplyDevError = 'e';   // device error, 5 detail words follow
constexpr u8 kXmReplyFinal = 'F';      // final checksum follows
constexpr u8 kXmReplyChecksumOk = 'f'; // checksum good

constexpr u32 kXmProgErrBytes = 4;
constexpr u32 kXmDevErrWords = 5;
constexpr u32 kXmMismatchBytes = 8;
constexpr u32 kXmPartBytes = 4;

// One step of the X-Modem CRC-16 (polynomial 0x1021, MSB first, initial 0).
u16 XmCrc16(u16 crc, u8 byte);
u16 XmCrc16(const u8* bytes, u32 count);
// The frame of one block into frame (room for kXmFrameMax); its length.
u32 XmBuildFrame(u8* frame, u8 number, const u8* data, bool crc);
// The 128 data bytes of the reboot block for a /RbtAc code: "SBC=", the
// code's characters in reverse order, zeros.
void XmRebootBlock(u8* data, const zString& code);

// The character ('.' below 0x20), "(", two hex digits, "h:", decimal, ".)".
zString XmCharText(u8 byte);
// ", Msg=\"" + first and the bytes after it, each printable as itself, a
// control byte as '^' and the byte + 64, 0x7F and above as "^x" and two hex
// digits, + "\"".
zString XmMsgText(u8 first, const u8* bytes, u32 count);
// "Expected \"a,b\", received \"c\"" (without the device's message).
zString XmExpectedText(const u8* set, u32 setCount, u8 received);

// The detail texts of the 'x' and 'e' replies and of the key check's 'u'
// and 'p' replies, from the bytes and words as they came.
zString XmProgErrText(const u8 bytes[kXmProgErrBytes]);
zString XmDevErrText(const u32 words[kXmDevErrWords]);
zString XmMismatchText(const u8 bytes[kXmMismatchBytes]);
zString XmPartText(const u8 bytes[kXmPartBytes]);
