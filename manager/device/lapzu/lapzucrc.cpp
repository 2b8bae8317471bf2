/*
 * Computes the link's CRC-16 (polynomial 0x1021, most significant bit first) from a 16-entry table
 * built at compile time, taking each byte as two nibbles.
 */
#include "lapzucrc.h"

namespace
{

// Entry i: the register after shifting nibble i through the polynomial.
constexpr u16 NibbleEntry(u32 nibble)
{
    u32 r = nibble << 12;
    for (int bit = 0; bit < 4; bit++)
        r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
    return static_cast<u16>(r);
}

constexpr u16 kNibbleTable[16] = {
    NibbleEntry(0),  NibbleEntry(1),  NibbleEntry(2),  NibbleEntry(3),
    NibbleEntry(4),  NibbleEntry(5),  NibbleEntry(6),  NibbleEntry(7),
    NibbleEntry(8),  NibbleEntry(9),  NibbleEntry(10), NibbleEntry(11),
    NibbleEntry(12), NibbleEntry(13), NibbleEntry(14), NibbleEntry(15),
};

} // namespace

void LapZuCrc16(u8 byte, u16& reg)
{
    u32 r = reg;
    // Each step XORs the register's top nibble with the next data nibble, uses the result as the
    // table index, and shifts that nibble out.
    r = (r << 4) ^ kNibbleTable[((r >> 12) ^ (byte >> 4)) & 0x0F];
    r = (r << 4) ^ kNibbleTable[((r >> 12) ^ byte) & 0x0F];
    reg = static_cast<u16>(r);
}
