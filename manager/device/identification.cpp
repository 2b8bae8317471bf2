/*
 * Reads unit replies without going past length or the first zero byte. The parsers fill records
 * the caller owns and return either how much they read or whether the reply was long enough.
 */
#include "identification.h"

#include "kdrmain.h"
#include "zformat.h"
#include "znethelpers.h"

namespace
{

// The received bytes up to the first zero byte.
u32 TextLength(const u8* data, u32 length)
{
    u32 n = 0;
    while (n < length && data[n] != 0)
        ++n;
    return n;
}

bool IsBlank(u8 c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

zString AddressText(const zString& host, u32 ip)
{
    zString dotted = zIpToStr(ip);
    zString text = "\"" + host + "\"";
    if (host != dotted)
        text += " (" + dotted + ")";
    return text;
}

u32 ParseHwVersion(const u8* data, u32 length, TDeviceHwVersion& version)
{
    const u32 n = TextLength(data, length);
    u32 at = 0;
    u32 fields = 0;
    // The two letters are taken as they come, any byte but zero; for example, "AB.1.02" gives A
    // and B, then 1 and 2, and returns 4.
    for (; fields < 2; ++fields) {
        if (at >= n)
            return fields;
        version.letters[fields] = static_cast<char>(data[at++]);
    }
    for (u32 i = 0; i < TDeviceHwVersion::kNumbers; ++i) {
        if (at >= n || data[at] != '.')
            return fields;
        ++at;
        while (at < n && IsBlank(data[at]))
            ++at;
        u32 value = 0;
        u32 digits = 0;
        // At most two digits are read per number; a third digit fails the next '.' check and ends
        // the parse, so ".123" yields 12.
        while (digits < 2 && at < n && data[at] >= '0' && data[at] <= '9') {
            value = value * 10 + (data[at++] - '0');
            ++digits;
        }
        if (digits == 0)
            return fields;
        version.numbers[i] = value;
        ++fields;
    }
    return fields;
}

zString HwVersionText(const TDeviceHwVersion& v)
{
    zString text;
    return zSprintf(text, "%c%c.%02u.%02u.%02u.%02u", v.letters[0], v.letters[1], v.numbers[0],
                    v.numbers[1], v.numbers[2], v.numbers[3]);
}

bool ReadSerialReply(const u8* data, u32 length, zString& text)
{
    // The first four bytes are the u32, which is not returned; a reply of exactly four bytes is
    // refused.
    if (length <= 4)
        return false;
    zData bytes;
    // The text length is measured from byte 4 onward, so the u32 part never ends it early.
    bytes.DExpand(TextLength(data + 4, length - 4), 0);
    for (u32 i = 0; i < bytes.Length(); ++i)
        bytes[i] = data[4 + i];
    text = zString(bytes);
    return true;
}

bool ReadIpSettingsReply(const u8* data, u32 length, TIpSettingsReply& reply)
{
    // A reply shorter than the full size leaves reply as it was.
    if (length < TIpSettingsReply::kSize)
        return false;
    reply.macLow = KdWord(data, 0);
    reply.macHigh = KdWord(data, 1);
    reply.mask = KdWord(data, 2);
    reply.gateway = KdWord(data, 3);
    reply.flags = KdWord(data, 4);
    return true;
}
