// Text routines over zString. Each builds its answer in a local before it
// touches the result, because callers pass the same string as input and
// result ("zFilePath(name, name)").
#include "ztext.h"

#include "zformat.h"
#include "zucontext.h"

namespace
{

bool IsSeparator(char c)
{
    // Both slash kinds count, so paths in either style split the same way.
    return c == '/' || c == '\\';
}

// value * base + digit, or false when it leaves 64 bits (value stays).
bool Accumulate(u64& value, u32 base, u32 digit)
{
    // Example in base 10: value 1844674407370955161 accepts digit 5 and gives
    // 18446744073709551615, the largest 64-bit value. Digit 6 fails, because the bound
    // (2^64-1-6)/10 equals 1844674407370955160.
    if (value > (~0ULL - digit) / base)
        return false;
    value = value * base + digit;
    return true;
}

// limit: the largest value the result holds; negLimit: the largest magnitude
// a negative text may have.
template <typename T> u32 ParseUnsigned(const zString& text, T& result, u64 limit, u64 negLimit)
{
    result = 0;
    const char* p = text.GetPtr();
    u32 n = text.GetLen();
    // An empty text, or "-" alone, succeeds with result 0.
    if (n == 0)
        return 1;
    bool negative = false;
    if (p[0] == '-') {
        negative = true;
        ++p;
        --n;
        if (n == 0)
            return 1;
    }
    u32 base = 10;
    // A trailing h is tested before a 0x prefix. "1Fh" gives 31, "0x" alone gives 0, and a
    // trailing '.' only marks the number as decimal.
    if (p[n - 1] == 'h' || p[n - 1] == 'H') {
        base = 16;
        --n;
    } else if (n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        n -= 2;
    } else if (p[n - 1] == '.') {
        --n;
    }
    u64 value = 0;
    for (u32 i = 0; i < n; ++i) {
        char c = p[i];
        u32 digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<u32>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<u32>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<u32>(c - 'A' + 10);
        else
            return 0;
        u64 next = value;
        if (!Accumulate(next, base, digit) || next > limit)
            return 0;
        value = next;
        // result follows each accepted digit. When a later digit fails, result keeps the value of
        // the digits before it.
        result = static_cast<T>(value);
    }
    if (negative) {
        // Negative texts use negLimit. For u32, "-2147483647" is the lowest accepted, and "-10"
        // gives 0xFFFFFFF6.
        if (value > negLimit)
            return 0;
        result = static_cast<T>(0 - value);
    }
    return 1;
}

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Index 0 is Monday.
const char* const WEEKDAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

bool InSet(char c, u32 set)
{
    // The set packs up to four characters, one in each byte. Zero bytes are empty slots, so the
    // char 0 never matches. Example: 0x2009 holds tab and space.
    for (int shift = 0; shift < 32; shift += 8) {
        char s = static_cast<char>((set >> shift) & 0xFF);
        if (s != 0 && s == c)
            return true;
    }
    return false;
}

// Index of the last separator, or -1.
i64 LastSeparator(const zString& name)
{
    const char* p = name.GetPtr();
    // Signed indexing makes an empty name give -1 without wrapping.
    for (i64 i = static_cast<i64>(name.GetLen()) - 1; i >= 0; --i)
        if (IsSeparator(p[i]))
            return i;
    return -1;
}

zString& MapCase(zString& result, const zString& text, char (*map)(char))
{
    // The copy is edited, so text and result may be the same string.
    zString local(text);
    char* p = local.GetPtr();
    for (u32 i = 0, n = local.GetLen(); i < n; ++i)
        p[i] = map(p[i]);
    result = local;
    return result;
}

} // namespace

u32 zStrToU32(const zString& text, u32& result)
{
    return ParseUnsigned<u32>(text, result, 0xFFFFFFFFu, 0x7FFFFFFFu);
}

u32 zStrToU32(const char* text, u32& result)
{
    // A null text raises zString's null-operand error.
    return zStrToU32(zString(text), result);
}

u32 zStrToU64(const zString& text, u64& result)
{
    return ParseUnsigned<u64>(text, result, ~0ULL, 0x7FFFFFFFFFFFFFFFULL);
}

u32 zStrToU64(const char* text, u64& result)
{
    return zStrToU64(zString(text), result);
}

zString& zDateStr(zString& result, const zTimeRec& record, char pad, u32 withWeekday)
{
    const char* month = record.month >= 1 && record.month <= 12 ? MONTHS[record.month - 1] : "???";
    zString local;
    // Only one-digit days are padded. The year is printed as two digits, so 105 prints as "05".
    if (pad != 0 && record.day < 10)
        local += pad;
    zString date;
    zSprintf(date, "%u-%s-%02u", record.day, month, record.year % 100);
    local += date;
    if (withWeekday != 0 && record.weekday != ZU_ABSENT) {
        local += '(';
        local += record.weekday <= 6 ? WEEKDAYS[record.weekday] : "???";
        local += ')';
    }
    result = local;
    return result;
}

zString& zTimeStr(zString& result, const zTimeRec& record, u32 msDigits, u32 withZone)
{
    zString local;
    zSprintf(local, "%02u:%02u:%02u", record.hour, record.minute, record.second);
    zString part;
    if (msDigits > 0 && record.milliseconds != ZU_ABSENT) {
        // More than three digits would only repeat the last one.
        if (msDigits == 1)
            zSprintf(part, ".%u", record.milliseconds / 100);
        else if (msDigits == 2)
            zSprintf(part, ".%02u", record.milliseconds / 10);
        else
            zSprintf(part, ".%03u", record.milliseconds);
        local += part;
    }
    if (withZone != 0 && record.zone != 0 && record.zone != ZU_ABSENT) {
        // The zone is signed minutes stored in a u32. Example: -90 prints "-01:30", and a zone of
        // 0 is omitted.
        i64 offset = static_cast<i32>(record.zone);
        char sign = offset > 0 ? '+' : '-';
        u64 minutes = static_cast<u64>(offset < 0 ? -offset : offset);
        zSprintf(part, "%c%02qu:%02qu", sign, minutes / 60, minutes % 60);
        local += part;
    }
    result = local;
    return result;
}

zString& zNowStr(zString& result, u32 msDigits, u32 withZone)
{
    zTimeRec now;
    ZuLocalTime(now);
    return zTimeStr(result, now, msDigits, withZone);
}

zString& zTrim(zString& result, const zString& text, u32 set)
{
    const char* p = text.GetPtr();
    u32 begin = 0;
    u32 end = text.GetLen();
    while (begin < end && InSet(p[begin], set))
        ++begin;
    while (end > begin && InSet(p[end - 1], set))
        --end;
    // When every character is in the set, begin meets end and the copy is empty.
    zString local = text.Copy(begin, end - begin);
    result = local;
    return result;
}

u32 zParseV(const zString& text, char separator, i32 count, zData* const* strings, u32 given)
{
    // The text may be one of the strings that receive the pieces.
    const zString line(text);
    const char* p = line.GetPtr();
    const u32 len = line.GetLen();
    // A negative count, or a space separator, also trims the pieces.
    bool trimming = separator == ' ' || count < 0;
    i64 n = count < 0 ? -static_cast<i64>(count) : count;
    u32 pos = 0;
    u32 found = 0;
    for (i64 i = 0; i < n; ++i) {
        // Beyond the given targets, pieces are still counted until the text runs out.
        if (i >= given && pos >= len)
            break; // nothing left to count or store
        u32 end = len;
        bool inside = pos < len;
        if (inside) {
            ++found;
            // The last piece takes the rest of the text, separators included. Example: "a,b,c"
            // with count 2 gives "a" and "b,c", and returns 2.
            if (i != n - 1)
                for (end = pos; end < len && p[end] != separator; ++end) {
                }
        }
        // Null targets are skipped. A target past the end of the text receives "".
        zData* target = i < given ? strings[i] : nullptr;
        if (target != nullptr) {
            if (!zIsString(target))
                ZuInternalF("zParse: Argument number %u. is not a valid zString while parsing "
                            "\"%S\"",
                            static_cast<u32>(i), line);
            zString piece;
            if (inside)
                piece = line.Copy(pos, end - pos);
            if (trimming)
                zTrim(piece, piece, ZU_BLANK_TAB);
            *static_cast<zString*>(target) = piece;
        }
        if (inside) {
            pos = end + 1;
            if (trimming)
                while (pos < len && p[pos] == ' ')
                    ++pos;
        }
    }
    return found;
}

u32 zExtPos(const zString& name, u32& position)
{
    const char* p = name.GetPtr();
    // Scanning backwards stops at a separator, so in "dir.x/file" the dot belongs to the directory
    // and there is no extension. "a.tar.gz" gives 5.
    for (i64 i = static_cast<i64>(name.GetLen()) - 1; i >= 0; --i) {
        if (IsSeparator(p[i]))
            return 0;
        if (p[i] == '.') {
            position = static_cast<u32>(i);
            return 1;
        }
    }
    return 0;
}

zString& zFilePath(zString& result, const zString& name)
{
    i64 sep = LastSeparator(name);
    if (sep < 0) {
        // A name with no directory part gives the current directory.
        result = "./";
        return result;
    }
    zString local = name.Copy(0, static_cast<u32>(sep) + 1);
    result = local;
    return result;
}

zString& zFileNameExt(zString& result, const zString& name)
{
    i64 sep = LastSeparator(name);
    // With no separator, sep + 1 is 0 and the copy starts at the beginning. 0xFFFFFFFF asks for
    // everything after the start position.
    zString local = name.Copy(static_cast<u32>(sep + 1), 0xFFFFFFFFu);
    result = local;
    return result;
}

zString& zFileExt(zString& result, const zString& name)
{
    u32 dot;
    zString local;
    if (zExtPos(name, dot))
        local = name.Copy(dot + 1, 0xFFFFFFFFu);
    result = local;
    return result;
}

zString& zStripExt(zString& result, const zString& name)
{
    u32 dot;
    zString local = zExtPos(name, dot) ? name.Copy(0, dot) : name;
    result = local;
    return result;
}

zString& zDefaultExt(zString& result, const zString& name, const zString& extension)
{
    u32 dot;
    zString local(name);
    if (!zExtPos(name, dot)) {
        // A name that already has an extension keeps it, even if it differs from the one given.
        local += '.';
        local += extension;
    }
    result = local;
    return result;
}

zString& zAddSlash(zString& result, const zString& name)
{
    zString local(name);
    u32 n = name.GetLen();
    // An empty name stays empty, not "/".
    if (n > 0 && !IsSeparator(name.GetPtr()[n - 1]))
        local += '/';
    result = local;
    return result;
}

char zToUpper(char c)
{
    // Only ASCII letters change. Other bytes pass through unchanged.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char zToLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

zString& zUpper(zString& result, const zString& text)
{
    return MapCase(result, text, zToUpper);
}

zString& zLower(zString& result, const zString& text)
{
    return MapCase(result, text, zToLower);
}
