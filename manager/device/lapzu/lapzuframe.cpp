/*
 * Encodes what goes on the wire: header words, the XID information field and the stream form of a
 * frame, and maps codes to trace text. Every multi-byte field is written byte by byte,
 * little-endian, so the output does not depend on host byte order or alignment. LapZuCodeStream
 * takes the header bytes (as LapZuPutHeader writes them) and the information field, and returns
 * the coded length.
 */
#include "lapzuframe.h"

namespace
{

const char* const kSentNames[12] = {
    "",
    "XID:                C/R P/F",
    "SABME:              C/R P/F",
    "UA:                 C/R P/F",
    "DISC:               C/R P/F",
    "DATA: N(S) | N(R) | C/R P/F",
    "RR:          N(R) | C/R P/F",
    "RNR:         N(R) | C/R P/F",
    "REJ:         N(R) | C/R P/F",
    "SREJ:        N(R) | C/R P/F",
    "UI:          Code | C/R P/F",
    "DM:                 C/R P/F",
};

const char* const kArrivedNames[12] = {
    "",
    "xid:                C/R P/F",
    "sabme:              C/R P/F",
    "ua:                 C/R P/F",
    "disc:               C/R P/F",
    "data: N(S) | N(R) | C/R P/F",
    "rr:          N(R) | C/R P/F",
    "rnr:         N(R) | C/R P/F",
    "rej:         N(R) | C/R P/F",
    "srej:        N(R) | C/R P/F",
    "ui:          Code | C/R P/F",
    "dm:                 C/R P/F",
};

const char* const kStatusNames[16] = {
    "",
    "U:Poll timeout state entry, Arg=10ms timeout",
    "U:Poll timeout state exit, Arg=10ms reply time",
    "U:Inactivity timeout entry, Arg=10ms T403",
    "U:Inactivity timeout exit, Arg=10ms T403",
    "U:Data timeout state entry, Arg=10ms timeout",
    "U:Data timeout state exit, Arg=10ms reply time",
    "U:Rej state entry, Arg=10ms timeout",
    "U:Rej state exit, Arg=10ms reply time",
    "Z:V.42 connection was established",
    "U:Tx re-transmittions pro-mile",
    "U:Non-unpacked chars count = Arg",
    "Z:End of the LNR state",
    "U:Rej timeout, Arg=10ms initial timeout",
    "U:Unexpected F-Bit, Arg = 10ms Reply time",
    "B:Bad N(R) value: Arg = LaVa | LaNr",
};

// Writes the low byte first and returns the position after the value.
u8* PutU16(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    return p + 2;
}

// Writes an identifier, a length of 4 and a 32-bit value, low byte first: 6 bytes in all.
u8* PutU32Param(u8* p, u8 id, u32 v)
{
    p[0] = id;
    p[1] = 4;
    p[2] = static_cast<u8>(v);
    p[3] = static_cast<u8>(v >> 8);
    p[4] = static_cast<u8>(v >> 16);
    p[5] = static_cast<u8>(v >> 24);
    return p + 6;
}

// One stream byte, doubled when it is the flag value.
inline u8* PutStuffed(u8* p, u8 b)
{
    *p++ = b;
    if (b == LAPZU_FLAG)
        *p++ = b;
    return p;
}

} // namespace

void LapZuPutHeader(u8* dst, u32 code, u32 arg)
{
    u32 w = LapZuHeaderWord(code, arg);
    dst[0] = static_cast<u8>(w);
    dst[1] = static_cast<u8>(w >> 8);
    dst[2] = static_cast<u8>(w >> 16);
    dst[3] = static_cast<u8>(w >> 24);
}

// An unknown letter, or a code past the end of its table, gives "".
const char* LapZuTraceName(char letter, u32 code)
{
    switch (letter) {
    case 'Q':
        return code < 12 ? kSentNames[code] : "";
    case 'A':
        return code < 12 ? kArrivedNames[code] : "";
    case 'S':
        return code < 16 ? kStatusNames[code] : "";
    default:
        return "";
    }
}

// 'M' and 12 come first, then 0, the version, the J bit, 0, then rb, tb, rw and tw at 2 bytes
// each. The five 6-byte parameters follow, for 2+12+30 = 44 bytes.
u32 LapZuBuildXid(u8* dst, const LapZuXidValues& x)
{
    u8* p = dst;
    *p++ = LAPZU_XID_MAIN;
    *p++ = LAPZU_XID_MAIN_SIZE;
    *p++ = 0;
    *p++ = LAPZU_XID_VERSION;
    *p++ = static_cast<u8>(x.jFlag & 1);
    *p++ = 0;
    p = PutU16(p, x.rb);
    p = PutU16(p, x.tb);
    p = PutU16(p, x.rw);
    p = PutU16(p, x.tw);
    p = PutU32Param(p, 'N', x.n);
    p = PutU32Param(p, 'V', x.v);
    p = PutU32Param(p, 'S', x.s);
    p = PutU32Param(p, 'R', x.r);
    p = PutU32Param(p, 'F', x.f);
    return static_cast<u32>(p - dst);
}

// The length counts the header plus the information field. Example: 100 bytes give 104, coded as
// 0x00 and 0x68.
u32 LapZuCodeStream(u8* dst, const u8* header, const u8* info, u32 infoLength, LapZuCrcFn crc)
{
    u32 length = LAPZU_HEADER_SIZE + infoLength;
    // The CRC register starts at 0xFFFF and covers both length bytes, the header and the
    // information field. It is written low byte first.
    u16 reg = 0xFFFF;
    u8* p = dst;
    *p++ = LAPZU_FLAG;
    u8 hi = static_cast<u8>(length >> 8);
    u8 lo = static_cast<u8>(length);
    crc(hi, reg);
    *p++ = hi;
    crc(lo, reg);
    p = PutStuffed(p, lo);
    for (u32 i = 0; i < LAPZU_HEADER_SIZE; i++) {
        crc(header[i], reg);
        p = PutStuffed(p, header[i]);
    }
    for (u32 i = 0; i < infoLength; i++) {
        crc(info[i], reg);
        p = PutStuffed(p, info[i]);
    }
    p = PutStuffed(p, static_cast<u8>(reg));
    p = PutStuffed(p, static_cast<u8>(reg >> 8));
    return static_cast<u32>(p - dst);
}
