/*
 * Builds short texts for console output: signed decimals with fill, padding, repeated characters,
 * tab expansion, token splitting and fixed-width hex. It also holds a one-character writer. The
 * functions share no state. zIntStr, zPadStr and zExpandTabs build their fill through zRepeatChr.
 */
#include "zconsoletext.h"

#include "zformat.h"
#include "ztext.h"
#include "zucontext.h"

#include "osclock.h"

zString zIntStr(i32 value, i32 width)
{
    // The magnitude in 64 bits, so INT32_MIN has one.
    const bool negative = value < 0;
    u64 magnitude = negative ? static_cast<u64>(-static_cast<i64>(value)) : static_cast<u64>(value);
    // Holds up to 24 digits, more than the 20 any u64 needs. They are stored lowest first and
    // emitted in reverse by the final loop.
    char digits[24];
    u32 n = 0;
    // A do-while, so a value of 0 still yields the single digit "0".
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const u32 length = n + (negative ? 1 : 0);
    const u32 target =
        width < 0 ? static_cast<u32>(-static_cast<i64>(width)) : static_cast<u32>(width);
    // Traced: zIntStr(-42, 6) has length 3, target 6 and fill 3, giving "-00042". zIntStr(-42, -6)
    // gives "   -42". A width of 0 makes target 0 and fill 0.
    const u32 fill = target > length ? target - length : 0;
    zString result;
    if (width < 0)
        result = zRepeatChr(' ', fill);
    if (negative)
        result += '-';
    if (width > 0)
        result += zRepeatChr('0', fill);
    while (n > 0)
        result += digits[--n];
    return result;
}

zString zPadStr(const zString& text, u32 width, char c)
{
    zString result(text);
    if (result.GetLen() < width)
        result += zRepeatChr(c, width - result.GetLen());
    return result;
}

zString zRepeatChr(char c, u32 count)
{
    zString result;
    result.DExpand(count, static_cast<u8>(c));
    return result;
}

zString zExpandTabs(const zString& text, u32 n)
{
    if (n == 0)
        n = 1;
    zString result;
    u32 column = 0;
    for (u32 i = 0; i < text.GetLen(); ++i) {
        char c = text.GetPtr()[i];
        if (c != '\t') {
            result += c;
            ++column;
            continue;
        }
        // Moves to the next multiple of n, even from a tab stop. With n 8, a tab at column 3 adds
        // 5 blanks and one at column 8 adds 8. Every other character, control bytes included,
        // counts as one column.
        u32 blanks = n - column % n;
        result += zRepeatChr(' ', blanks);
        column += blanks;
    }
    return result;
}

zString zStrOrEmpty(const char* text)
{
    return text ? zString(text) : zString();
}

zString zNextToken(const zString& text, char separator, u32& position)
{
    const u32 length = text.GetLen();
    if (position >= length)
        return zString();
    const char* p = text.GetPtr();
    u32 start = position;
    if (separator == ' ')
        while (start < length && p[start] == ' ')
            ++start;
    u32 end = start;
    while (end < length && p[end] != separator)
        ++end;
    // Traced with "a,b" and separator ',': position 0 gives "a" and position 2. The next call ends
    // at length 3 and sets position 4, so a further call returns empty. An empty token after a
    // trailing separator looks the same as the end.
    position = end < length ? end + 1 : length + 1;
    zString token;
    zTrim(token, text.Copy(start, end - start), ZU_BLANK_TAB);
    return token;
}

zString zByteHex(u32 value)
{
    zString text;
    // The mask keeps only the low byte, so %02X always yields exactly two digits.
    return zSprintf(text, "%02X", value & 0xFFu);
}

zString zWordHex(u32 value)
{
    zString text;
    return zSprintf(text, "%04X", value & 0xFFFFu);
}

void zPutStdOutChr(char c)
{
    // A write of anything but one byte is retried after a zero sleep, so this call returns only
    // once the character has gone out.
    while (zWriteStdIo(2, &c, 1) != 1)
        OsSleep(0);
}
