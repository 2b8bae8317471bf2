/*
 * Copies the packet into record, doubling each DUMP_ESCAPE byte; a sent packet is bracketed by
 * escape pairs, for at most DumpRecordCapacity(count) bytes.
 */
#include "dumprecord.h"

u32 BuildDumpRecord(const u8* packet, u32 count, bool sent, u8* record)
{
    u32 n = 0;
    if (sent) {
        record[n++] = DUMP_ESCAPE;
        record[n++] = DUMP_SENT_START;
    }
    for (u32 i = 0; i < count; ++i) {
        record[n++] = packet[i];
        if (packet[i] == DUMP_ESCAPE)
            record[n++] = DUMP_ESCAPE;
    }
    if (sent) {
        record[n++] = DUMP_ESCAPE;
        record[n++] = DUMP_SENT_END;
    }
    return n;
}
