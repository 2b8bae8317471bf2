// The loaders' text helpers.
#include "zconsoletext.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace
{

std::string str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

TEST(ZIntStr, WidthsAndSigns)
{
    // A positive width pads with zeros after the sign, and a negative one pads with spaces on the
    // left. The sign counts towards the width: -42 at width 5 gives "-0042". Digits are never cut,
    // so 12345 at width 3 stays whole, and INT32_MIN prints all its digits.
    struct {
        i32 value, width;
        const char* text;
    } rows[] = {
        {0, 0, "0"},
        {42, 0, "42"},
        {-42, 0, "-42"},
        {42, 5, "00042"},
        {-42, 5, "-0042"},
        {-42, -5, "  -42"},
        {42, -5, "   42"},
        {12345, 3, "12345"},
        {INT32_MIN, 0, "-2147483648"},
        {INT32_MIN, 12, "-02147483648"},
        {INT32_MAX, -12, "  2147483647"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(str(zIntStr(r.value, r.width)), r.text) << r.value << " " << r.width;
}

TEST(ZText, PadRepeatTabsHex)
{
    // zPadStr pads on the right and never shortens. A tab width of 0 expands each tab to one
    // space. zByteHex and zWordHex keep the low 8 and 16 bits, zero-padded.
    EXPECT_EQ(str(zPadStr("ab", 5, '.')), "ab...");
    EXPECT_EQ(str(zPadStr("abcdef", 3, '.')), "abcdef");
    EXPECT_EQ(str(zRepeatChr('x', 3)), "xxx");
    EXPECT_EQ(str(zRepeatChr('x', 0)), "");
    EXPECT_EQ(str(zExpandTabs("a\tbc\td", 4)), "a   bc  d");
    EXPECT_EQ(str(zExpandTabs("\t", 8)), "        ");
    EXPECT_EQ(str(zExpandTabs("a\tb", 0)), "a b");
    EXPECT_EQ(str(zStrOrEmpty(nullptr)), "");
    EXPECT_EQ(str(zStrOrEmpty("t")), "t");
    EXPECT_EQ(str(zByteHex(0x1AB)), "AB");
    EXPECT_EQ(str(zWordHex(0x12345)), "2345");
    EXPECT_EQ(str(zWordHex(5)), "0005");
}

TEST(ZNextToken, SplitsTrimsAndStopsAtTheEnd)
{
    // Tokens are trimmed of spaces, and an empty field between two separators gives "". After the
    // last token pos passes the text's length, and further calls return "".
    zString text("a.cfg, b ,,c");
    u32 pos = 0;
    EXPECT_EQ(str(zNextToken(text, ',', pos)), "a.cfg");
    EXPECT_EQ(str(zNextToken(text, ',', pos)), "b");
    EXPECT_EQ(str(zNextToken(text, ',', pos)), "");
    EXPECT_EQ(str(zNextToken(text, ',', pos)), "c");
    EXPECT_GT(pos, text.GetLen());
    EXPECT_EQ(str(zNextToken(text, ',', pos)), "");

    // With ' ' as the separator, leading and repeated spaces give no empty tokens.
    zString words("   one  two");
    pos = 0;
    EXPECT_EQ(str(zNextToken(words, ' ', pos)), "one");
    EXPECT_EQ(str(zNextToken(words, ' ', pos)), "two");
    EXPECT_EQ(str(zNextToken(words, ' ', pos)), "");
}

} // namespace
