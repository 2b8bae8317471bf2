#include "packetmask.h"

#include <cstring>

namespace
{

constexpr u32 HEADER = 16;
constexpr u16 CLASS_SVC = 3, CLASS_SVC_REPLY = 4, CLASS_KDRM = 11;
constexpr u16 FN_VARIABLE = 11, FN_VARIABLE_VALUE = 10, FN_MODULE_KEY = 8;
constexpr char PASSWORD[] = "System_Password";

u32 Le32(const u8* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

void Blank(u8* p, u32 count)
{
    memset(p, PACKET_MASK_BYTE, count);
}

// A variable record of the password: the name and its zero, then `skip`
// bytes, a u32 at `sizeAt` (counted from after the zero) giving the value's
// length, and the value after the skip. A record cut short is blanked from
// the name on, as nothing after the name can be told apart from the value.
void MaskPasswordRecord(u8* data, u32 length, u32 sizeAt, u32 skip)
{
    const u32 name = sizeof(PASSWORD); // with its zero
    if (length < name || memcmp(data, PASSWORD, name) != 0)
        return;
    u8* rest = data + name;
    const u32 left = length - name;
    if (left < skip) {
        Blank(rest, left);
        return;
    }
    const u32 size = Le32(rest + sizeAt);
    const u32 room = left - skip;
    Blank(rest + skip, size < room ? size : room);
}

} // namespace

void MaskPacketSecrets(u8* packet, u32 length, bool sent)
{
    if (length <= HEADER)
        return;
    const u16 cls = static_cast<u16>(packet[8] | packet[9] << 8);
    const u16 fn = static_cast<u16>(packet[10] | packet[11] << 8);
    u8* data = packet + HEADER;
    const u32 count = length - HEADER;
    if (cls == CLASS_SVC && fn == FN_VARIABLE)
        MaskPasswordRecord(data, count, 8, 12); // type, mode, size, value
    else if (cls == CLASS_SVC_REPLY && fn == FN_VARIABLE_VALUE)
        MaskPasswordRecord(data, count, 4, 8); // a word, length, text
    else if (sent && cls == CLASS_KDRM && fn == FN_MODULE_KEY)
        Blank(data, count);
}
