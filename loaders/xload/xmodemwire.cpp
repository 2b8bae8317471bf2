/*
 * Builds the wire form of the device loader's X-Modem transfer and the report texts of its
 * replies: block frames with an 8-bit sum or a CRC-16, the reboot control block, and captions for
 * unexpected bytes, device messages and detail records. Every function works only on the bytes and
 * strings passed in and keeps no state, so each call stands alone.
 */
#include "xmodemwire.h"

#include "zconsoletext.h"
#include "zformat.h"

#include <cstring>

namespace
{

constexpr char kRebootPrefix[] = "SBC=";

// A byte as a character in a report; control bytes (a zero among them)
// would cut or break the text.
char Shown(u8 byte)
{
    return byte < 0x20 ? '.' : static_cast<char>(byte);
}

zString TwoDigits(u8 value)
{
    zString text;
    // The %02u keeps one-digit fields aligned, so 7 shows as 07.
    return zSprintf(text, "%02u", value);
}

} // namespace

u16 XmCrc16(u16 crc, u8 byte)
{
    // The byte enters at the top eight bits. Each of the eight shifts then pushes out the top bit
    // and applies the polynomial 0x1021 when that bit was 1.
    crc = static_cast<u16>(crc ^ (static_cast<u16>(byte) << 8));
    for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<u16>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

u16 XmCrc16(const u8* bytes, u32 count)
{
    // The CRC starts from 0 and has no final inversion, so an empty run gives 0.
    u16 crc = 0;
    for (u32 i = 0; i < count; ++i)
        crc = XmCrc16(crc, bytes[i]);
    return crc;
}

u32 XmBuildFrame(u8* frame, u8 number, const u8* data, bool crc)
{
    frame[0] = kXmSoh;
    frame[1] = number;
    // The complement lets the device check the number: block 2 goes out as 02, FD.
    frame[2] = static_cast<u8>(~number);
    memcpy(frame + 3, data, kXmDataSize);
    if (crc) {
        u16 c = XmCrc16(data, kXmDataSize);
        frame[3 + kXmDataSize] = static_cast<u8>(c >> 8);
        frame[4 + kXmDataSize] = static_cast<u8>(c);
        return kXmFrameCrc;
    }
    // The sum wraps modulo 256, so 128 data bytes of 0x02 give a sum of 0x00.
    u8 sum = 0;
    for (u32 i = 0; i < kXmDataSize; ++i)
        sum = static_cast<u8>(sum + data[i]);
    frame[3 + kXmDataSize] = sum;
    return kXmFrameSum;
}

void XmRebootBlock(u8* data, const zString& code)
{
    memset(data, 0, kXmDataSize);
    memcpy(data, kRebootPrefix, 4);
    // Reversed, so that a four-letter code read as a little-endian word has
    // its first letter in the top byte. The switch holds at most 4.
    u32 n = code.GetLen();
    // At most 123 characters fit. That leaves data[127] at zero from the memset, so the code is
    // always followed by at least one zero byte.
    if (n > kXmDataSize - 5)
        n = kXmDataSize - 5;
    for (u32 i = 0; i < n; ++i)
        data[4 + i] = static_cast<u8>(code.GetPtr()[n - 1 - i]);
}

zString XmCharText(u8 byte)
{
    zString text;
    return zSprintf(text, "%c(%Sh:%u.)", Shown(byte), zByteHex(byte), byte);
}

zString XmMsgText(u8 first, const u8* bytes, u32 count)
{
    zString text = ", Msg=\"";
    // The loop runs count + 1 times: index 0 is first and the rest come from bytes, so count 0
    // shows first alone. A carriage return shows as ^M.
    for (u32 i = 0; i <= count; ++i) {
        u8 b = i == 0 ? first : bytes[i - 1];
        if (b >= 0x20 && b <= 0x7E) {
            text += static_cast<char>(b);
        } else if (b < 0x20) {
            text += '^';
            text += static_cast<char>(b + 64);
        } else {
            text += "^x";
            text += zByteHex(b);
        }
    }
    text += "\"";
    return text;
}

zString XmExpectedText(const u8* set, u32 setCount, u8 received)
{
    zString text = "Expected \"";
    for (u32 i = 0; i < setCount; ++i) {
        if (i)
            text += ',';
        text += XmCharText(set[i]);
    }
    return text + "\", received \"" + XmCharText(received) + "\"";
}

zString XmProgErrText(const u8 bytes[kXmProgErrBytes])
{
    // The low byte of the address is always 0, so bytes 34h, 12h give address 00123400h.
    u32 address = static_cast<u32>(bytes[1]) << 16 | static_cast<u32>(bytes[0]) << 8;
    zString text;
    return zSprintf(text, "At address %08Xh expected %Sh, received %Sh", address,
                    zByteHex(bytes[2]), zByteHex(bytes[3]));
}

zString XmDevErrText(const u32 words[kXmDevErrWords])
{
    zString text;
    return zSprintf(text, "  A:%08X, D:%08X, T:%08X, C:%08X, S:%08X", words[0], words[1], words[2],
                    words[3], words[4]);
}

zString XmMismatchText(const u8 b[kXmMismatchBytes])
{
    // Revisions are shown but not compared.
    zString list;
    // Each hardware byte i is compared with firmware byte i + 4.
    if (b[0] != b[4])
        list += "Vendor & ";
    if (b[1] != b[5])
        list += "Line & ";
    if (b[2] != b[6])
        list += "Version & ";
    if (list.GetLen() >= 3)
        list.DExpand(list.GetLen() - 3, 0);
    zString text = "Hardware/Firmware [" + list + "] mismatch!\r\n";
    text += "  Hardware Vendor:Line:Version:Revision = " + TwoDigits(b[0]) + ":" + TwoDigits(b[1]) +
            ":" + TwoDigits(b[2]) + ":" + TwoDigits(b[3]) + "\r\n";
    text += "  Firmware Vendor:Line:Version:Revision = " + TwoDigits(b[4]) + ":" + TwoDigits(b[5]) +
            ":" + TwoDigits(b[6]) + ":" + TwoDigits(b[7]);
    return text;
}

zString XmPartText(const u8 b[kXmPartBytes])
{
    zString text = "Device part/sub-part mismatch: expected '";
    text += Shown(b[0]);
    text += "':'";
    text += Shown(b[1]);
    text += "', encountered '";
    text += Shown(b[2]);
    text += "':'";
    text += Shown(b[3]);
    text += "'";
    return text;
}
