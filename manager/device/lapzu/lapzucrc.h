// CRC-16 of the stream form of the link (polynomial 0x1021, most significant
// bit first, initial 0xFFFF, no reflection, no final XOR; "123456789" gives
// 0x29B1). The engine calls it byte by byte through its parameter block.
#pragma once

#include "zutypes.h"

constexpr u16 LAPZU_CRC_INIT = 0xFFFF;

// Updates the register by one byte, a nibble at a time, high nibble first.
void LapZuCrc16(u8 byte, u16& reg);
