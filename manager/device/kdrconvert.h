// The number texts of the settings: decimal and hexadecimal fields, the block
// counts of the custom-size fields in their five size units, and the card
// geometry. Plain functions without state: the session encodes the settings
// with them and the window's filters and exit checks reuse them, so a field
// reads the same on both sides.
//
// Texts from an edit are never trusted to fit: every reading saturates
// instead of wrapping, and a text without a number reads as 0.
#pragma once

#include "zstring.h"
#include "zutypes.h"

// The units of the custom-size fields, the items of the unit selector.
enum KdrSizeUnit : u32 {
    KDR_UNIT_BLOCK = 0, // "Block (512 bytes)"
    KDR_UNIT_BYTE = 1,
    KDR_UNIT_KBYTE = 2,
    KDR_UNIT_MBYTE = 3,
    KDR_UNIT_GBYTE = 4,
};
constexpr u32 KDR_SIZE_UNITS = 5;
// Every bit set: the whole card. Written "*" in every unit.
constexpr u64 KDR_LBN_ALL = ~0ULL;
constexpr u32 KDR_BLOCK_BYTES = 512;

// Shown by the window when LbnToText reports an overflow.
extern const char* const kLbnOverflowMessage;

// "%u".
zString UIntToText(u32 value);
// "%04X": at least four upper-case digits.
zString UIntToHex4Text(u32 value);
// Leading blanks, an optional sign and "0x", then hexadecimal digits up to
// the first other character. Beyond 32 bits: 0xFFFFFFFF. A minus sign gives
// the two's complement, as the C reading does.
u32 HexTextToUInt(const zString& text);
// Leading blanks, an optional sign, then decimal digits up to the first other
// character; the signed 32-bit value (saturated at its limits) taken as
// unsigned, then limited to max. So "-1" gives max, as it always has.
u32 DecTextToUInt(const zString& text, u32 max);

// The blocks a custom-size text stands for in unit. A first character "*"
// is KDR_LBN_ALL. Block and Byte read an unsigned number (decimal, "h"
// suffix or "0x" prefix hexadecimal, digits up to the first other
// character); kByte, MByte and GByte read a decimal fraction, and any part
// of a block counts as a whole one. Too large a value saturates at
// KDR_LBN_ALL; a negative one reads as 0. Another unit is an internal fatal
// report (after the "*" test, which holds in every unit).
u64 TextToLbn(const zString& text, u32 unit);
// The text of blocks in unit: "*" for KDR_LBN_ALL; decimal for Block and
// Byte; six decimals for the others. A byte count that does not fit 64 bits
// gives "0" and sets *overflow (the caller shows kLbnOverflowMessage).
// Another unit is an internal fatal report.
zString LbnToText(u64 blocks, u32 unit, bool* overflow = nullptr);

// Cylinders x heads x sectors in blocks, KDR_LBN_ALL when it does not fit.
u64 CardGeometryBlocks(u32 cylinders, u32 heads, u32 sectors);
// Blocks in MB, rounded to the nearest (half up), without wrapping.
u64 BlocksToRoundedMb(u64 blocks);
