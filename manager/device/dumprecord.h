// Records of the raw traffic dump rxtxdump.bin. Every packet byte 0xFC is
// written twice; a packet sent to the unit is bracketed by FC 01 ... FC 02,
// a received one has no brackets, so received packets run together. Any
// other byte outside brackets is received data.
#pragma once

#include "zutypes.h"

constexpr u8 DUMP_ESCAPE = 0xFC;
constexpr u8 DUMP_SENT_START = 0x01;
constexpr u8 DUMP_SENT_END = 0x02;

// The most bytes the record of a packet of count bytes takes.
constexpr u32 DumpRecordCapacity(u32 count)
{
    return 2 * count + 4;
}

// Writes the record of one packet into record (DumpRecordCapacity(count)
// bytes) and returns its length.
u32 BuildDumpRecord(const u8* packet, u32 count, bool sent, u8* record);
