/*
 * Builds the named-variable records byte by byte and reads one reply; every number goes out low
 * byte first, and every fixed builder ends in XmiVariable.
 */
#include "xmivariable.h"

#include "kdrmain.h"

#include <cstring>

const char* const kSystemPasswordName = "System_Password";
const char* const kIpSettingsName = "ETH0_IP_MASK_GATE";

namespace
{

void AppendLe32(zData& d, u32 value)
{
    for (int i = 0; i < 4; ++i)
        d += static_cast<u8>(value >> (8 * i));
}

} // namespace

zData XmiVariable(const char* name, u32 type, u32 mode, const void* value, u32 size)
{
    zData d;
    const u32 nameLength = static_cast<u32>(std::strlen(name));
    // The record's full size: for System_Password with the text "abc", 15 + 1 + 12 + 4 = 32 bytes.
    d.DAlloc(nameLength + 1 + 12 + size, 1);
    for (u32 i = 0; i < nameLength; ++i)
        d += static_cast<u8>(name[i]);
    d += static_cast<u8>(0);
    AppendLe32(d, type);
    AppendLe32(d, mode);
    AppendLe32(d, size);
    const u8* v = static_cast<const u8*>(value);
    for (u32 i = 0; i < size; ++i)
        d += v[i];
    return d;
}

zData XmiVariableU32(const char* name, u32 mode, u32 value)
{
    u8 bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<u8>(value >> (8 * i));
    return XmiVariable(name, XMI_VAR_U32, mode, bytes, sizeof bytes);
}

zData XmiVariableU64(const char* name, u32 mode, u64 value)
{
    u8 bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<u8>(value >> (8 * i));
    return XmiVariable(name, XMI_VAR_U64, mode, bytes, sizeof bytes);
}

zData SystemPasswordWriteRecord(const zString& text)
{
    // GetPtr holds the terminating zero right after the text.
    return XmiVariable(kSystemPasswordName, XMI_VAR_TEXT, XMI_VAR_WRITE6, text.GetPtr(),
                       text.GetLen() + 1);
}

zData SystemPasswordReadRecord()
{
    const u8 zero[4] = {0, 0, 0, 0};
    return XmiVariable(kSystemPasswordName, XMI_VAR_TEXT, XMI_VAR_READ, zero, sizeof zero);
}

zData IpSettingsRecord(u32 address, u32 mask, u32 gateway)
{
    u8 bytes[12];
    const u32 words[3] = {address, mask, gateway};
    // Each word is written low byte first in turn, so address, mask and gateway fill bytes 0-3,
    // 4-7 and 8-11.
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 4; ++i)
            bytes[w * 4 + i] = static_cast<u8>(words[w] >> (8 * i));
    return XmiVariable(kIpSettingsName, XMI_VAR_IP3, XMI_VAR_WRITE, bytes, sizeof bytes);
}

bool ReadSystemPasswordValue(const u8* data, u32 length, zString& text)
{
    const u32 nameLength = static_cast<u32>(std::strlen(kSystemPasswordName));
    const u32 header = nameLength + 1 + 8; // name, zero, unused u32, length u32
    // The compare includes the zero byte, so a longer name that starts with System_Password does
    // not match.
    if (length < header || std::memcmp(data, kSystemPasswordName, nameLength + 1) != 0)
        return false;
    // nameLength + 5 skips the name, its zero and the unused u32 to reach the length word.
    const u32 n = KdWord(data + nameLength + 5, 0);
    // length is at least header here, so the subtraction cannot wrap; a claimed length beyond the
    // received bytes is refused.
    if (n > length - header)
        return false;
    const u8* value = data + header;
    // Example: n 300 with no zero byte gives 255 characters; n 10 with a zero at index 3 gives 3
    // characters.
    u32 take = n < SYSTEM_PASSWORD_MAX ? n : SYSTEM_PASSWORD_MAX;
    u32 end = 0;
    while (end < take && value[end] != 0)
        ++end;
    zData bytes;
    bytes.DExpand(end, 0);
    if (end)
        std::memcpy(bytes.Data(), value, end);
    text = zString(bytes);
    return true;
}
