/*
 * Decode and Encode share one 16-byte header layout: handle, two bytes that Decode ignores and
 * Encode writes as zero, seq, replyTo, class, function and argument, then the data.
 */
#include "simxmipacket.h"

bool SimXmiPacket::Decode(const u8* bytes, u32 count, SimXmiPacket& out)
{
    if (count < SIM_XMI_HEADER_SIZE)
        return false;
    out.handle = SimGet32(bytes);
    out.seq = bytes[6];
    out.replyTo = bytes[7];
    out.cls = static_cast<u16>(bytes[8] | bytes[9] << 8);
    out.function = static_cast<u16>(bytes[10] | bytes[11] << 8);
    out.argument = SimGet32(bytes + 12);
    // Everything past the header is data, possibly none.
    out.data.assign(bytes + SIM_XMI_HEADER_SIZE, bytes + count);
    return true;
}

std::vector<u8> SimXmiPacket::Encode() const
{
    std::vector<u8> d;
    d.reserve(SIM_XMI_HEADER_SIZE + data.size());
    SimPut32(d, handle);
    d.push_back(0);
    d.push_back(0);
    d.push_back(seq);
    d.push_back(replyTo);
    d.push_back(static_cast<u8>(cls));
    d.push_back(static_cast<u8>(cls >> 8));
    d.push_back(static_cast<u8>(function));
    d.push_back(static_cast<u8>(function >> 8));
    SimPut32(d, argument);
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

std::string SimXmiPacket::IdText(u32 id)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        u8 c = static_cast<u8>(id >> shift);
        // Only leading zero bytes are skipped, so 0x00497041 gives IpA and 0 gives empty text. A
        // later zero shows as '?'.
        if (c == 0 && s.empty())
            continue;
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return s;
}
