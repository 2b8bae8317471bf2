// The settings' number texts and size units, as tables of text and value.
#include "kdrconvert.h"
#include "zutest.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace
{

// Builds the std::string from the pointer and the length, so the comparison covers exactly the
// zString's bytes.
std::string S(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

} // namespace

TEST(KdrConvert, NumberTexts)
{
    EXPECT_EQ(S(UIntToText(0)), "0");
    EXPECT_EQ(S(UIntToText(4294967295u)), "4294967295");
    // Values are padded to four hex digits; wider values keep all their digits rather than being
    // cut.
    EXPECT_EQ(S(UIntToHex4Text(0xABC)), "0ABC");
    EXPECT_EQ(S(UIntToHex4Text(0x12345)), "12345");
    EXPECT_EQ(S(UIntToHex4Text(0)), "0000");
}

TEST(KdrConvert, HexText)
{
    // Leading spaces and a "0x" are skipped, and reading stops at the first non-hex character, so
    // "1g2" gives 1. Too many digits saturate at 0xFFFFFFFF, and "-1" gives all ones as well.
    struct Row {
        const char* text;
        u32 value;
    } rows[] = {
        {"", 0},
        {"abc", 0xABC},
        {"FFFF", 0xFFFF},
        {"12345", 0x12345},
        {"0x1F", 0x1F},
        {"  7f", 0x7F},
        {"1g2", 1},
        {"xyz", 0},
        {"0x", 0},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"123456789", 0xFFFFFFFF}, // saturates
        {"-1", 0xFFFFFFFF},
    };
    for (const Row& r : rows)
        EXPECT_EQ(HexTextToUInt(r.text), r.value) << r.text;
}

TEST(KdrConvert, DecimalText)
{
    // Results are clamped to max. A number past 32 bits comes back as 0x7FFFFFFF instead of a
    // wrapped small value, and a negative number is taken as unsigned: -5 becomes 0xFFFFFFFB, and
    // -1 under a max of 255 is clamped to 255.
    struct Row {
        const char* text;
        u32 max;
        u32 value;
    } rows[] = {
        {"", 255, 0},
        {"192", 255, 192},
        {"300", 255, 255},
        {"12ab", 0xFFFF, 12},
        {" 42", 0xFFFF, 42},
        {"+7", 0xFFFF, 7},
        {"70000", 0xFFFF, 0xFFFF},
        // Past 32 bits the number saturates instead of wrapping to a small one.
        {"4294967297", 0xFFFFFFFF, 0x7FFFFFFF},
        {"99999999999999999999999", 0xFFFFFFFF, 0x7FFFFFFF},
        // A negative number taken as unsigned meets the limit.
        {"-1", 255, 255},
        {"-5", 0xFFFFFFFF, 0xFFFFFFFB},
        {"-99999999999", 0xFFFFFFFF, 0x80000000},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DecTextToUInt(r.text, r.max), r.value) << r.text;
}

TEST(KdrConvert, TextToBlocks)
{
    // "*" means the whole card in any unit. Byte and kilobyte counts round up to 512-byte blocks:
    // 513 bytes gives 2 blocks, and 0.3 KB gives 0.6 blocks, so 1. The largest byte count gives
    // 2^55 blocks, since adding 511 before dividing would wrap to 0.
    struct Row {
        const char* text;
        u32 unit;
        u64 blocks;
    } rows[] = {
        {"*", KDR_UNIT_BLOCK, KDR_LBN_ALL},
        {"*12", KDR_UNIT_GBYTE, KDR_LBN_ALL},
        {"1000", KDR_UNIT_BLOCK, 1000},
        {"12.5", KDR_UNIT_BLOCK, 12},
        {"12.", KDR_UNIT_BLOCK, 12},
        {"1Fh", KDR_UNIT_BLOCK, 0x1F},
        {"0x10", KDR_UNIT_BLOCK, 16},
        {"abc", KDR_UNIT_BLOCK, 0},
        {"", KDR_UNIT_BLOCK, 0},
        {"18446744073709551615", KDR_UNIT_BLOCK, KDR_LBN_ALL},
        {"99999999999999999999999", KDR_UNIT_BLOCK, KDR_LBN_ALL},
        {"512", KDR_UNIT_BYTE, 1},
        {"513", KDR_UNIT_BYTE, 2},
        {"0", KDR_UNIT_BYTE, 0},
        // The rounding must not wrap the largest byte count to 0 blocks.
        {"18446744073709551615", KDR_UNIT_BYTE, 1ULL << 55},
        {"1", KDR_UNIT_KBYTE, 2},
        {"0.3", KDR_UNIT_KBYTE, 1},
        {"1.5", KDR_UNIT_KBYTE, 3},
        {"", KDR_UNIT_KBYTE, 0},
        {"0", KDR_UNIT_KBYTE, 0},
        {"1", KDR_UNIT_MBYTE, 2048},
        {"1", KDR_UNIT_GBYTE, 2097152},
        {"-4", KDR_UNIT_MBYTE, 0},
        {"1e30", KDR_UNIT_GBYTE, KDR_LBN_ALL},
        {"1e400", KDR_UNIT_KBYTE, KDR_LBN_ALL},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TextToLbn(r.text, r.unit), r.blocks) << r.text << " unit " << r.unit;
}

TEST(KdrConvert, BlocksToText)
{
    // KB, MB and GB are printed with six decimals, and byte counts print as whole numbers.
    struct Row {
        u64 blocks;
        u32 unit;
        const char* text;
        bool overflow;
    } rows[] = {
        {KDR_LBN_ALL, KDR_UNIT_BYTE, "*", false},
        {KDR_LBN_ALL, KDR_UNIT_KBYTE, "*", false},
        {1000, KDR_UNIT_BLOCK, "1000", false},
        {3, KDR_UNIT_BYTE, "1536", false},
        {1ULL << 55, KDR_UNIT_BYTE, "0", true},
        {(1ULL << 55) - 1, KDR_UNIT_BYTE, "18446744073709551104", false},
        {1000, KDR_UNIT_KBYTE, "500.000000", false},
        {3, KDR_UNIT_KBYTE, "1.500000", false},
        {2048, KDR_UNIT_MBYTE, "1.000000", false},
        {2097152, KDR_UNIT_GBYTE, "1.000000", false},
    };
    for (const Row& r : rows) {
        // The flag starts as the opposite of the expected value, so the check proves the call
        // writes it in both cases. For example, 2^55 blocks is 2^64 bytes, which does not fit, so
        // the text is "0" with overflow set, while one block fewer gives 2^64 - 512.
        bool overflow = !r.overflow;
        EXPECT_EQ(S(LbnToText(r.blocks, r.unit, &overflow)), r.text) << r.blocks;
        EXPECT_EQ(overflow, r.overflow) << r.blocks;
    }
}

// A field rewritten on leaving it: text to blocks and back in its unit.
TEST(KdrConvert, CanonicalRoundTrip)
{
    // A field is canonicalised by parsing and printing again: "1.5" KB becomes 3 blocks, then
    // "1.500000", and text that is not a number becomes "0".
    EXPECT_EQ(S(LbnToText(TextToLbn("1.5", KDR_UNIT_KBYTE), KDR_UNIT_KBYTE)), "1.500000");
    EXPECT_EQ(S(LbnToText(TextToLbn("letters", KDR_UNIT_BLOCK), KDR_UNIT_BLOCK)), "0");
    // A unit change converts through blocks.
    EXPECT_EQ(S(LbnToText(TextToLbn("1000", KDR_UNIT_BLOCK), KDR_UNIT_KBYTE)), "500.000000");
}

// A window sets the process locale; the fractions must not follow it.
TEST(KdrConvert, FractionsIgnoreTheLocale)
{
    // The locale is saved first, because setlocale's returned string may be overwritten by the
    // next call; it is restored at the end so that later tests run under it.
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(TextToLbn("1.5", KDR_UNIT_KBYTE), 3u);
    EXPECT_EQ(S(LbnToText(3, KDR_UNIT_KBYTE)), "1.500000");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(KdrConvert, CardGeometry)
{
    // The block count is cylinders * heads * sectors in 64 bits. 0xFFFFFFFF squared still fits,
    // while twice that overflows and gives KDR_LBN_ALL; 1000 * 16 * 63 is 1008000.
    EXPECT_EQ(CardGeometryBlocks(1000, 16, 63), 1008000u);
    EXPECT_EQ(CardGeometryBlocks(0, 16, 63), 0u);
    EXPECT_EQ(CardGeometryBlocks(0xFFFFFFFF, 0xFFFFFFFF, 0), 0u);
    EXPECT_EQ(CardGeometryBlocks(0xFFFFFFFF, 0xFFFFFFFF, 1), 0xFFFFFFFE00000001ULL);
    EXPECT_EQ(CardGeometryBlocks(0xFFFFFFFF, 0xFFFFFFFF, 2), KDR_LBN_ALL);
    // Blocks are rounded to the nearest MB with halves rounding up. 1024 blocks are 0.5 MB and
    // give 1, while 3071 blocks are about 1.4995 MB and give 1; KDR_LBN_ALL gives 2^53 without
    // wrapping.
    EXPECT_EQ(BlocksToRoundedMb(1023), 0u);
    EXPECT_EQ(BlocksToRoundedMb(1024), 1u);
    EXPECT_EQ(BlocksToRoundedMb(2048 + 1023), 1u);
    EXPECT_EQ(BlocksToRoundedMb(KDR_LBN_ALL), (1ULL << 53));
}

TEST(KdrConvertDeath, UnknownUnit)
{
    // An unknown unit code ends the process with status 3 after reporting the unit number.
    EXPECT_REPORT_EXIT(TextToLbn("1", 5), 3, "Unknown LBNType: 5");
    EXPECT_REPORT_EXIT(LbnToText(1, 7), 3, "Unknown CfgLBNType: 7");
}
