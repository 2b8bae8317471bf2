// Crafted firmware images for tests: modules with their tag and
// configuration record, the rest of each module filled with a pattern.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

struct ModuleSpec {
    uint32_t size = 2048;  // the size field
    // If this is 0, MakeModule writes as many bytes as the size field.
    uint32_t bytes = 2048; // bytes written (0: as the size field)
    uint8_t day = 5, month = 3;
    uint16_t year = 2009;
    // Two letters packed into the low bytes, shown as "KS" in the display.
    uint32_t hwName = ('K' << 8) | 'S';
    uint8_t vendor = 1, line = 0, version = 2, revision = 5;
    uint32_t build = 77;
    bool tag = true;
    uint8_t fill = 0;
};

// Writes the n low bytes of v, least significant first, at offset at; s must already hold at+n
// bytes.
inline void PutLe(std::string& s, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

inline std::string MakeModule(const ModuleSpec& m)
{
    uint32_t n = m.bytes ? m.bytes : m.size;
    // At least 252 bytes, so the tag at 128 and the 112-byte record at 140 fit before resize cuts
    // back to n.
    std::string s(n < 252 ? 252 : n, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(m.fill + i * 7);
    if (m.tag) {
        memcpy(&s[128], "XCfg=01:V1.0", 12);
        std::string r(112, '\0');
        r[4] = static_cast<char>(m.day);
        r[5] = static_cast<char>(m.month);
        PutLe(r, 6, m.year, 2);
        PutLe(r, 8, m.size, 4);
        PutLe(r, 12, m.hwName, 4);
        r[16] = static_cast<char>(m.vendor);
        r[17] = static_cast<char>(m.line);
        r[18] = static_cast<char>(m.version);
        r[19] = static_cast<char>(m.revision);
        r[20] = 'A';
        r[21] = 'B';
        r[22] = 'C';
        r[23] = 'D';
        for (int i = 0; i < 4; ++i)
            PutLe(r, 24 + 4 * i, 0x11111111u * (i + 1), 4);
        PutLe(r, 40, m.build, 4);
        memcpy(&s[140], r.data(), 112);
    } else {
        // The tag slot holds 'z' bytes, so the pattern cannot leave a chance tag there.
        memset(&s[128], 'z', 12);
    }
    s.resize(n);
    return s;
}
