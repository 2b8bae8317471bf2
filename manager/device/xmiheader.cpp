/*
 * Writes and reads the 16-byte packet header, every multi-byte field little-endian, low byte
 * first.
 */
#include "xmiheader.h"

#include <cstring>

void XmiPutHeader(u8* dst, const XmiHeader& h)
{
    // Example: target 0x12345678 goes out as 78 56 34 12.
    dst[0] = static_cast<u8>(h.target);
    dst[1] = static_cast<u8>(h.target >> 8);
    dst[2] = static_cast<u8>(h.target >> 16);
    dst[3] = static_cast<u8>(h.target >> 24);
    // Bytes 4 and 5 are sent as zero and skipped when read.
    dst[4] = 0;
    dst[5] = 0;
    dst[6] = h.sequence;
    dst[7] = h.replyTo;
    dst[8] = static_cast<u8>(h.cls);
    dst[9] = static_cast<u8>(h.cls >> 8);
    dst[10] = static_cast<u8>(h.function);
    dst[11] = static_cast<u8>(h.function >> 8);
    dst[12] = static_cast<u8>(h.argument);
    dst[13] = static_cast<u8>(h.argument >> 8);
    dst[14] = static_cast<u8>(h.argument >> 16);
    dst[15] = static_cast<u8>(h.argument >> 24);
}

XmiHeader XmiGetHeader(const u8* src, u32 count)
{
    // Zero-filled, so a short packet reads 0 in its missing fields; a count above 16 copies only
    // the header.
    u8 b[XMI_HEADER_SIZE] = {};
    if (count)
        std::memcpy(b, src, count < XMI_HEADER_SIZE ? count : XMI_HEADER_SIZE);
    XmiHeader h;
    h.target = u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
    h.sequence = b[6];
    h.replyTo = b[7];
    h.cls = static_cast<u16>(b[8] | b[9] << 8);
    h.function = static_cast<u16>(b[10] | b[11] << 8);
    h.argument = u32(b[12]) | u32(b[13]) << 8 | u32(b[14]) << 16 | u32(b[15]) << 24;
    return h;
}
