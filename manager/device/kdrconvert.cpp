#include "kdrconvert.h"

#include "zformat.h"

#include <charconv>
#include <cmath>

const char* const kLbnOverflowMessage = "Overflow occured converting LBN value to target units";

namespace
{

// 2^64 as a double; every double below it converts to u64 exactly enough.
constexpr double kTwoTo64 = 18446744073709551616.0;

struct Cursor {
    const char* p;
    const char* end;
    bool AtEnd() const { return p == end; }
};

Cursor Begin(const zString& text)
{
    return {text.GetPtr(), text.GetPtr() + text.GetLen()};
}

void SkipBlanks(Cursor& c)
{
    while (!c.AtEnd() && (*c.p == ' ' || *c.p == '\t' || *c.p == '\n' || *c.p == '\r' ||
                          *c.p == '\v' || *c.p == '\f'))
        ++c.p;
}

// -1, 0 or 1 for "-", none, "+".
int TakeSign(Cursor& c)
{
    if (!c.AtEnd() && (*c.p == '-' || *c.p == '+'))
        return *c.p++ == '-' ? -1 : 1;
    return 0;
}

int DigitValue(char ch, u32 base)
{
    int v = -1;
    if (ch >= '0' && ch <= '9')
        v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
        v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
        v = ch - 'A' + 10;
    return v >= 0 && static_cast<u32>(v) < base ? v : -1;
}

// Digits of base up to the first other character (or end), saturating at
// the largest u64. found: whether there was at least one.
u64 TakeDigits(Cursor& c, u32 base, bool* found = nullptr)
{
    u64 value = 0;
    bool any = false;
    for (; !c.AtEnd(); ++c.p) {
        int d = DigitValue(*c.p, base);
        if (d < 0)
            break;
        any = true;
        if (value > (~0ULL - static_cast<u64>(d)) / base)
            value = ~0ULL;
        else
            value = value * base + static_cast<u64>(d);
    }
    if (found)
        *found = any;
    return value;
}

bool HasHexPrefix(const Cursor& c)
{
    return c.end - c.p >= 2 && c.p[0] == '0' && (c.p[1] == 'x' || c.p[1] == 'X');
}

// Block and Byte texts: the number forms of the library's unsigned reading
// (an "h" suffix or "0x" prefix for hexadecimal, a trailing "." ignored),
// keeping the digits before the first other character.
u64 ReadBlockNumber(const zString& text)
{
    Cursor c = Begin(text);
    bool negative = !c.AtEnd() && *c.p == '-';
    if (negative)
        ++c.p;
    u32 base = 10;
    if (!c.AtEnd() && (c.end[-1] == 'h' || c.end[-1] == 'H')) {
        base = 16;
    } else if (HasHexPrefix(c)) {
        base = 16;
        c.p += 2;
    }
    u64 value = TakeDigits(c, base);
    return negative ? 0 : value;
}

// The decimal fraction of a kByte, MByte or GByte text (read the same in
// every locale); 0 when there is none.
double ReadFraction(const zString& text)
{
    Cursor c = Begin(text);
    SkipBlanks(c);
    if (!c.AtEnd() && *c.p == '+')
        ++c.p;
    double x = 0;
    auto r = std::from_chars(c.p, c.end, x, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        // A magnitude beyond double: only its sign matters here.
        return !c.AtEnd() && *c.p == '-' ? 0.0 : HUGE_VAL;
    if (r.ec != std::errc())
        return 0;
    return x;
}

u64 FractionToBlocks(double x, double blocksPerUnit)
{
    double v = x * blocksPerUnit + 0.99999;
    if (std::isnan(v) || v < 1.0)
        return 0;
    if (v >= kTwoTo64)
        return KDR_LBN_ALL;
    return static_cast<u64>(v);
}

zString FixedSix(double value)
{
    // Wide enough for any u64 count with six decimals.
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::fixed, 6);
    *r.ptr = 0;
    return zString(buffer);
}

} // namespace

zString UIntToText(u32 value)
{
    zString text;
    return zSprintf(text, "%u", value);
}

zString UIntToHex4Text(u32 value)
{
    zString text;
    return zSprintf(text, "%04X", value);
}

u32 HexTextToUInt(const zString& text)
{
    Cursor c = Begin(text);
    SkipBlanks(c);
    int sign = TakeSign(c);
    if (HasHexPrefix(c) && c.end - c.p > 2 && DigitValue(c.p[2], 16) >= 0)
        c.p += 2;
    u64 value = TakeDigits(c, 16);
    u32 magnitude = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(value);
    return sign < 0 ? 0u - magnitude : magnitude;
}

u32 DecTextToUInt(const zString& text, u32 max)
{
    Cursor c = Begin(text);
    SkipBlanks(c);
    int sign = TakeSign(c);
    u64 magnitude = TakeDigits(c, 10);
    i64 value;
    if (sign < 0)
        value = magnitude > 0x80000000ULL ? INT32_MIN : -static_cast<i64>(magnitude);
    else
        value = magnitude > 0x7FFFFFFFULL ? INT32_MAX : static_cast<i64>(magnitude);
    u32 result = static_cast<u32>(static_cast<i32>(value));
    return result > max ? max : result;
}

u64 TextToLbn(const zString& text, u32 unit)
{
    if (text.GetLen() != 0 && text.GetPtr()[0] == '*')
        return KDR_LBN_ALL;
    if (unit >= KDR_SIZE_UNITS)
        ZuInternal(zString("Unknown LBNType: ") + zDecStr(unit, 0));
    switch (unit) {
    case KDR_UNIT_BLOCK:
        return ReadBlockNumber(text);
    case KDR_UNIT_BYTE: {
        // Rounded up to whole blocks without the wrap of adding 511 first.
        u64 bytes = ReadBlockNumber(text);
        return bytes / KDR_BLOCK_BYTES + (bytes % KDR_BLOCK_BYTES != 0 ? 1 : 0);
    }
    case KDR_UNIT_KBYTE:
        return FractionToBlocks(ReadFraction(text), 2.0);
    case KDR_UNIT_MBYTE:
        return FractionToBlocks(ReadFraction(text), 1024.0 * 2);
    default:
        return FractionToBlocks(ReadFraction(text), 1024.0 * 1024 * 2);
    }
}

zString LbnToText(u64 blocks, u32 unit, bool* overflow)
{
    if (overflow)
        *overflow = false;
    if (blocks == KDR_LBN_ALL)
        return zString("*");
    if (unit >= KDR_SIZE_UNITS)
        ZuInternal(zString("Unknown CfgLBNType: ") + zDecStr(unit, 0));
    zString text;
    switch (unit) {
    case KDR_UNIT_BLOCK:
        return zSprintf(text, "%qu", blocks);
    case KDR_UNIT_BYTE:
        if (blocks > ~0ULL / KDR_BLOCK_BYTES) {
            if (overflow)
                *overflow = true;
            return zString("0");
        }
        return zSprintf(text, "%qu", blocks * KDR_BLOCK_BYTES);
    case KDR_UNIT_KBYTE:
        return FixedSix(static_cast<double>(blocks) * 0.5);
    case KDR_UNIT_MBYTE:
        return FixedSix(static_cast<double>(blocks) / 2048);
    default:
        return FixedSix(static_cast<double>(blocks) / 2097152);
    }
}

u64 CardGeometryBlocks(u32 cylinders, u32 heads, u32 sectors)
{
    u64 ch = u64(cylinders) * heads; // fits: both below 2^32
    if (sectors != 0 && ch > ~0ULL / sectors)
        return KDR_LBN_ALL;
    return ch * sectors;
}

u64 BlocksToRoundedMb(u64 blocks)
{
    return blocks / 2048 + (blocks % 2048 >= 1024 ? 1 : 0);
}
