/*
 * Checks zSprintf and the small conversion helpers by formatting each case into a fresh zString
 * and comparing the exact bytes with the expected text. F formats one case and keeps its format
 * string, Row pairs that result with the wanted text, and CheckRows compares each row and names
 * the format on a mismatch. The tables cover numbers, widening by argument type, packed codes,
 * strings, zString arguments, padding, missing arguments, cut-short formats, long output and a
 * destination that is also an argument.
 */
#include "zformat.h"
#include "zutest.h"

#include <cstdint>
#include <string>

namespace
{

struct Formatted {
    std::string format;
    std::string text;
};

// Copies by length rather than up to a zero byte, so results with embedded zeros, such as "a\0b",
// compare whole.
std::string Bytes(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// Each call formats into a new zString, so rows never share a destination.
template <typename... A> Formatted F(const char* format, const A&... a)
{
    zString r;
    zSprintf(r, format, a...);
    return {format, Bytes(r)};
}

struct Row {
    Formatted got;
    std::string want;
};

// Every row was already formatted when the array was built, before any comparison here.
void CheckRows(const Row* rows, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(rows[i].got.text, rows[i].want) << "format \"" << rows[i].got.format << "\"";
}

// Turns a bare address into a zString pointer only so the formatter's pointer checks can be tried;
// the test never dereferences it.
const zString* StringAt(uintptr_t address)
{
    return reinterpret_cast<const zString*>(address);
}

} // namespace

TEST(ZFormat, Numbers)
{
    // Width never truncates ("%2u" of 12345 stays whole) and is ignored by %c; a zero flag pads
    // after the sign, so "%05d" of -42 gives "-0042".
    const Row rows[] = {
        {F("%05d", -42), "-0042"},
        {F("%5d", -42), "  -42"},
        {F("%d", 0), "0"},
        {F("%d.", 0xFFFFFFFFu), "-1."},
        {F("%u", -1), "4294967295"},
        {F("%ld %lu", -5, 7u), "-5 7"},
        {F("%qu", UINT64_MAX), "18446744073709551615"},
        {F("%qd", INT64_MIN), "-9223372036854775808"},
        {F("%qd", u64(1) << 59), "576460752303423488"},
        {F("%qd", u64(1) << 63), "-9223372036854775808"},
        {F("%08X", 0xABC), "00000ABC"},
        {F("%X", -1), "FFFFFFFF"},
        {F("%16Qh", 0x1234), "            1234h"},
        {F("%Q", 0xFEDCBA9876543210ULL), "FEDCBA9876543210"},
        {F("%2u", 12345), "12345"},
        {F("%c%c", 'o', 'k'), "ok"},
        {F("%5c", 'A'), "A"},
    };
    CheckRows(rows, std::size(rows));
}

// Every argument is widened by its own type before the conversion picks bits.
TEST(ZFormat, TypedWidening)
{
    // 0xFFFFFFFF as u32 stays 4294967295 under %qd while i8(-1) stays -1, and %u of 0x100000005
    // keeps only the low 32 bits, giving 5.
    const Row rows[] = {
        {F("%qu", u32(0xFFFFFFFF)), "4294967295"}, {F("%qd", i32(-5)), "-5"},
        {F("%qd", u32(0xFFFFFFFF)), "4294967295"}, {F("%qd", i8(-1)), "-1"},
        {F("%u", u64(0x100000005ULL)), "5"},       {F("%d", i64(-7)), "-7"},
        {F("%Q", i32(-1)), "FFFFFFFFFFFFFFFF"},
    };
    CheckRows(rows, std::size(rows));
}

TEST(ZFormat, CodesAndTexts)
{
    const char* none = nullptr;
    // %C writes bytes from the highest down and stops at the first zero byte, so 0x41004243 yields
    // one character and 0 yields none; strings ignore the zero flag.
    const Row rows[] = {
        {F("%C", 0x41424300u), "ABC"},
        {F("%C", 0x00004142u), "AB"},
        {F("%C", 0x41004243u), "A"},
        {F("[%C]", 0u), "[]"},
        {F("%6C", 0x41424344u), "  ABCD"},
        {F("%10s", "abc"), "       abc"},
        {F("%010s", "abc"), "       abc"},
        {F("%2s", "abcd"), "abcd"},
        {F("%s", none), "<Null>"},
        {F("%s", nullptr), "<Null>"},
        {F("%s", reinterpret_cast<const char*>(0x10)), "<ZeroPageRef>"},
        {F("%s", 0x5000), "<NotAPointer>"},
    };
    CheckRows(rows, std::size(rows));
}

TEST(ZFormat, ZStringArguments)
{
    zString hi("hi");
    zString zero("a");
    zero += '\0';
    zero += 'b';
    zData plain;
    const zData& asData = hi;
    alignas(4) static const char text[] = "text";
    // %S writes by length, so the embedded zero survives; a plain zData, a char array or a bare
    // number gives <NonzString>.
    const Row rows[] = {
        {F("%s", hi), "hi"},
        {F("%s", &hi), "hi"},
        {F("%s", static_cast<zString*>(nullptr)), "<Null>"},
        {F("%s", &plain), "<NonzString>"},
        {F("%s", StringAt(0x2001)), "<Misaligned>"},
        {F("%S", hi), "hi"},
        {F("%S", &hi), "hi"},
        {F("%5S|", hi), "   hi|"},
        {F("%S", zero), std::string("a\0b", 3)},
        {F("%S", asData), "hi"},
        {F("%S", static_cast<zString*>(nullptr)), "<Null>"},
        {F("%S", StringAt(0x800)), "<ZeroPageRef>"},
        {F("%S", StringAt(0x2001)), "<Misaligned>"},
        {F("%S", plain), "<NonzString>"},
        {F("%S", &plain), "<NonzString>"},
        {F("%S", text), "<NonzString>"},
        {F("%S", 0x5000), "<NonzString>"},
    };
    CheckRows(rows, std::size(rows));
}

TEST(ZFormat, OtherConversionsAndPad)
{
    // %Np fills with the next character up to output column N: "ab" plus four dots reaches 6, and
    // text already past it gets no fill.
    const Row rows[] = {
        {F("%z"), "%z"},
        {F("%%"), "%"},
        {F("%5z"), "%z"},
        {F("100%%."), "100%."},
        {F("ab%6p.x"), "ab....x"},
        {F("abcdef%3p.x"), "abcdefx"},
        {F("%u%8p-|", 42), "42------|"},
    };
    CheckRows(rows, std::size(rows));
}

TEST(ZFormat, ArgumentsInOrderAndMissing)
{
    zString name("dev");
    const Row rows[] = {
        {F("%s=%u., %S %qu %c", "a", 1, name, u64(2), 'z'), "a=1., dev 2 z"},
        {F("%u %d %s %S %C|"), "0 0 <Null> <Null> |"},
        {F("%u %u", 1), "1 0"},
        {F("%u", 1, 2), "1"},
    };
    CheckRows(rows, std::size(rows));
}

// A conversion cut short by the end of the format never reads past it.
TEST(ZFormat, EndOfFormat)
{
    // A cut-short or unknown conversion is copied without its width and takes no argument, so in
    // "%q%d" the 5 still reaches %d.
    const Row rows[] = {
        {F("abc%"), "abc%"}, {F("abc%12"), "abc%"}, {F("x%l"), "x%l"},      {F("x%q"), "x%q"},
        {F("x%5p"), "x%p"},  {F("%lx"), "%lx"},     {F("%qX|", 5), "%qX|"}, {F("%q%d", 5), "%q5"},
    };
    CheckRows(rows, std::size(rows));
}

TEST(ZFormat, LongOutput)
{
    std::string big(2000, 'a');
    zString s(big.c_str());
    EXPECT_EQ(F("<%S>", s).text, "<" + big + ">");
    EXPECT_EQ(F("%600s", "x").text, std::string(599, ' ') + "x");
    // The fill runs from column 2000 to 2100, exactly 100 dots.
    EXPECT_EQ(F("%S%2100p.|", s).text, big + std::string(100, '.') + "|");
}

TEST(ZFormat, ResultMayBeAnArgument)
{
    zString s("ab");
    // s is the destination and both arguments; "ab+ab" shows the arguments are read as they were
    // before the call.
    zSprintf(s, "%S+%s", s, s);
    EXPECT_EQ(Bytes(s), "ab+ab");
    std::string big(300, 'b');
    s = big.c_str();
    zSprintf(s, "%S%S", s, s);
    EXPECT_EQ(Bytes(s), big + big);
}

TEST(ZFormat, SmallConversions)
{
    EXPECT_EQ(Bytes(zHexStr(0x1Fu)), "0000001F");
    EXPECT_EQ(Bytes(zHexStr(-1)), "FFFFFFFF");
    // A positive width pads with zeros, a negative one with spaces to its absolute value.
    const struct {
        u32 value;
        i32 width;
        const char* want;
    } dec[] = {
        {42, 5, "00042"}, {42, -5, "   42"}, {123456, 3, "123456"},
        {0, 0, "0"},      {0, 1, "0"},       {4294967295u, -11, " 4294967295"},
    };
    for (const auto& r : dec)
        EXPECT_EQ(Bytes(zDecStr(r.value, r.width)), r.want) << r.value << " " << r.width;
    EXPECT_EQ(Bytes(zCodeStr(0x41424300u)), "ABC");
    EXPECT_EQ(Bytes(zCodeStr(0x00004142u)), "AB");
    EXPECT_EQ(Bytes(zCodeStr(0x41004243u)), "A");
    EXPECT_EQ(Bytes(zCodeStr(0)), "");
}

TEST(ZFormat, PrintfWritesStandardOutput)
{
    testing::internal::CaptureStdout();
    zPrintf("%u. %s\n", 5, "lines");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "5. lines\n");
}

TEST(ZFormatDeath, InternalFormatsItsText)
{
    // Exit status 3; the dot is escaped because the expected text is a regular expression.
    EXPECT_REPORT_EXIT(ZuInternalF("Unexpected state %u. in %s", 7, "link"), 3,
                       "Unexpected state 7\\. in link");
}
