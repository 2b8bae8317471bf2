// The receive parsers: the stream form byte by byte (0xFF framing, doubling,
// CRC-16) and one datagram at a time. A frame that passes their checks goes
// to the handler of the link's state.
#include "lapzuprivate.h"

namespace lapzu
{
namespace
{

// Sets rxLength to the information field's length, which is the frame less its header. It then
// hands the header's code and argument to the current state's handler, whose result (0 once the
// link ended) is what the receive calls return.
u32 DispatchFrame(LapZu& z, u32 length)
{
    z.rxLength = length - LAPZU_HEADER_SIZE;
    return Dispatch(z, LapZuHeaderCode(z.rxFrame), LapZuHeaderArg(z.rxFrame));
}

// The host's callback takes the stray byte when one is set; otherwise the byte is only printed at
// warning level.
void OutOfFrame(LapZu& z, u8 b)
{
    if (z.outOfFrame)
        z.outOfFrame(&z, &b, 1);
    else
        Print(z, 40, "Unexpected LapZu out-of-frame char '%c' (%02Xh)", b, b);
}

// The byte after the opening 0xFF is the high byte of a big-endian length. The CRC starts at
// 0xFFFF and covers both length bytes, and parseIndex -1 marks that the low length byte is still
// due.
void StartStreamFrame(LapZu& z, u8 b)
{
    z.parseCrc = 0xFFFF;
    z.crcUpdate(b, z.parseCrc);
    z.parseLength = b;
    z.parseIndex = -1;
    z.parseDiscard = 0;
    z.parseState = kParseFrame;
}

// Two CRC bytes follow the frame, low byte first. The zero terminator is written at parseLength
// only after the check, and it overwrites the first CRC byte. Every failed check drops the frame
// but returns 1, so a bad frame does not end the link.
u32 CompleteStreamFrame(LapZu& z)
{
    z.parseState = kParseHunt;
    u32 index = static_cast<u32>(z.parseIndex);
    u32 received = static_cast<u32>(z.rxFrame[index - 1]) << 8 | z.rxFrame[index - 2];
    if (received != z.parseCrc) {
        Print(z, 40, "LapZu packet (%u.) CRC-16 mismatch: %04X/%04X", z.parseLength, z.parseCrc,
              received);
        return 1;
    }
    z.rxFrame[z.parseLength] = 0;
    if (z.rxFrame[0] != LAPZU_SIGNATURE) {
        Print(z, 40, "Bad LapZu packet signature: %02X/%02X", z.rxFrame[0], LAPZU_SIGNATURE);
        return 1;
    }
    if (z.parseLength < LAPZU_HEADER_SIZE) {
        Print(z, 40, "Too small LapZu packet size = %u", z.parseLength);
        return 1;
    }
    return DispatchFrame(z, z.parseLength);
}

// Counts parseLength frame bytes and then two CRC bytes. With a length of 12, indexes 0 to 11 go
// under the CRC, 12 and 13 hold the CRC, and the byte stored at 13 completes the frame. A frame
// over the limit is counted to its end with nothing stored, so hunting resumes after it, not
// inside it.
u32 StreamFrameByte(LapZu& z, u8 b)
{
    if (z.parseIndex < 0) {
        z.parseIndex = 0;
        z.crcUpdate(b, z.parseCrc);
        z.parseLength = z.parseLength << 8 | b;
        u32 limit = z.rxSize + LAPZU_HEADER_SIZE;
        if (z.parseLength > limit) {
            Print(z, 40, "Too long LapZu packet %u/%u.", z.parseLength, limit);
            z.parseDiscard = 1;
        }
        return 1;
    }
    u32 index = static_cast<u32>(z.parseIndex);
    if (!z.parseDiscard) {
        if (index < z.parseLength)
            z.crcUpdate(b, z.parseCrc);
        z.rxFrame[index] = b; // index <= length + 1 <= rxSize + 5
    }
    z.parseIndex++;
    if (index + 1 < z.parseLength + 2)
        return 1;
    if (z.parseDiscard) {
        z.parseState = kParseHunt;
        return 1;
    }
    return CompleteStreamFrame(z);
}

// 0xFF opens a frame and is doubled inside one, so 0xFF 0xFF gives one data byte. An 0xFF followed
// by any other byte abandons the frame and takes that byte as the new frame's high length byte.
// Two 0xFF between frames go back to hunting.
u32 StreamByte(LapZu& z, u8 b)
{
    switch (z.parseState) {
    case kParseHunt:
        if (b == LAPZU_FLAG)
            z.parseState = kParseStart;
        else
            OutOfFrame(z, b);
        return 1;
    case kParseStart:
        if (b == LAPZU_FLAG) {
            z.parseState = kParseHunt;
            OutOfFrame(z, b);
        } else {
            StartStreamFrame(z, b);
        }
        return 1;
    case kParseFrame:
        if (b == LAPZU_FLAG) {
            z.parseState = kParseFlagInFrame;
            return 1;
        }
        return StreamFrameByte(z, b);
    case kParseFlagInFrame:
        if (b == LAPZU_FLAG) {
            z.parseState = kParseFrame;
            return StreamFrameByte(z, b);
        }
        Print(z, 40, "LapZu packet %u. over old one-D %u/%u\r\n", b, static_cast<u32>(z.parseIndex),
              z.parseLength);
        StartStreamFrame(z, b);
        return 1;
    default:
        Print(z, 60, "Unexpected LapZu-D parsing state %u.", z.parseState);
        z.parseState = kParseHunt;
        return 1;
    }
}

} // namespace

u32 ReceiveStream(LapZu& z, const u8* bytes, u32 count)
{
    u32 result = 1;
    u32 i = 0;
    while (i < count) {
        // Inside a frame's header and information field, a run of bytes
        // other than 0xFF needs no parser state change.
        if (z.parseState == kParseFrame && z.parseIndex >= 0 && !z.parseDiscard) {
            u32 index = static_cast<u32>(z.parseIndex);
            u32 end = z.parseLength;
            // The fast path stops at a 0xFF and at the CRC bytes (index reaching parseLength),
            // because both need StreamByte's handling.
            while (i < count && index < end && bytes[i] != LAPZU_FLAG) {
                z.crcUpdate(bytes[i], z.parseCrc);
                z.rxFrame[index++] = bytes[i++];
            }
            z.parseIndex = static_cast<i32>(index);
            if (i == count)
                break;
        }
        if (!StreamByte(z, bytes[i++]))
            result = 0;
    }
    return result;
}

// No framing or CRC applies here: one datagram is one frame. The zero written after it needs
// rxFrame to hold limit + 1 bytes.
u32 ReceiveDatagram(LapZu& z, const u8* bytes, u32 count)
{
    u32 limit = z.rxSize + LAPZU_HEADER_SIZE;
    if (count > limit) {
        Print(z, 40, "Too long LapZu packet %u/%u.", count, limit);
        return 1;
    }
    if (count)
        z.copyBytes(z.rxFrame, bytes, count);
    z.rxFrame[count] = 0;
    if (count < LAPZU_HEADER_SIZE) {
        Print(z, 40, "Too small LapZu packet size = %u", count);
        return 1;
    }
    if (z.rxFrame[0] != LAPZU_SIGNATURE) {
        Print(z, 40, "Bad LapZu packet signature: %02X/%02X", z.rxFrame[0], LAPZU_SIGNATURE);
        return 1;
    }
    return DispatchFrame(z, count);
}

} // namespace lapzu
