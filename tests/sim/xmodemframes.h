// What a test sends to the unit's loaders: modules and X-Modem frames, built
// from the frame layout alone.
#pragma once

#include "zutypes.h"

#include <string>
#include <vector>

// The checksum (8-bit sum) or CRC-16 (0x1021, from 0, high byte first) form.
inline std::string XmFrame(bool crc, u8 wire, const u8* data)
{
    std::string f;
    f.push_back(0x01);
    f.push_back(static_cast<char>(wire));
    f.push_back(static_cast<char>(~wire));
    f.append(reinterpret_cast<const char*>(data), 128);
    if (crc) {
        u16 c = 0;
        for (int i = 0; i < 128; i++) {
            c ^= static_cast<u16>(data[i] << 8);
            for (int b = 0; b < 8; b++)
                c = (c & 0x8000) ? static_cast<u16>(c << 1 ^ 0x1021) : static_cast<u16>(c << 1);
        }
        f.push_back(static_cast<char>(c >> 8));
        f.push_back(static_cast<char>(c));
    } else {
        u8 sum = 0;
        for (int i = 0; i < 128; i++)
            sum = static_cast<u8>(sum + data[i]);
        f.push_back(static_cast<char>(sum));
    }
    return f;
}

// A module of size bytes whose bytes include every control byte of the
// dialogue (SOH, EOT, ACK, DLE, NAK, 'A', 'C', the call byte); with tag, the
// configuration area at 128 declares declared bytes (size when 0).
inline std::vector<u8> XmModule(u32 size, bool tag = true, u32 declared = 0)
{
    std::vector<u8> m(size);
    for (u32 i = 0; i < size; i++)
        m[i] = static_cast<u8>(i * 7 + i / 256);
    if (tag && size >= 256) {
        const char t[] = "XCfg=01:0001";
        for (int i = 0; i < 12; i++)
            m[128 + i] = static_cast<u8>(t[i]);
        u32 d = declared ? declared : size;
        for (int i = 0; i < 4; i++)
            m[148 + i] = static_cast<u8>(d >> (8 * i));
    }
    return m;
}

// The reboot control block for an action code.
inline std::vector<u8> XmRebootBlock(const std::string& code)
{
    std::vector<u8> b(128, 0);
    b[0] = 'S', b[1] = 'B', b[2] = 'C', b[3] = '=';
    for (size_t i = 0; i < code.size(); i++)
        b[4 + i] = static_cast<u8>(code[code.size() - 1 - i]);
    return b;
}

inline std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}
