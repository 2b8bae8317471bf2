// Reads rxtxdump.bin back into its items, as a reader of the dump would.
#pragma once

#include "dumprecord.h"

#include <cstdint>
#include <string>
#include <vector>

struct DumpItem {
    bool sent;                  // a bracketed packet; else a run of received bytes
    std::vector<uint8_t> bytes; // unescaped
};

// False on a stream no writer makes (a lone FC, an unclosed or nested bracket).
inline bool DecodeDump(const std::vector<uint8_t>& stream, std::vector<DumpItem>* items)
{
    items->clear();
    bool inSent = false;
    for (size_t i = 0; i < stream.size(); ++i) {
        uint8_t b = stream[i];
        if (b == DUMP_ESCAPE) {
            if (++i == stream.size())
                return false;
            uint8_t c = stream[i];
            if (c == DUMP_SENT_START) {
                if (inSent)
                    return false;
                inSent = true;
                items->push_back({true, {}});
                continue;
            }
            if (c == DUMP_SENT_END) {
                if (!inSent)
                    return false;
                inSent = false;
                continue;
            }
            if (c != DUMP_ESCAPE)
                return false;
        }
        if (!inSent && (items->empty() || items->back().sent))
            items->push_back({false, {}});
        items->back().bytes.push_back(b);
    }
    return !inSent;
}
