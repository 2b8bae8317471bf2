/*
 * Checks the text helpers against tables of inputs and expected results. The tables cover number
 * parsing in decimal, hex and negative forms, including the value a failed parse leaves behind.
 * They also cover date and time formatting from a zTimeRec, trimming, splitting into receivers,
 * file name pieces and ASCII case mapping. Several helpers are also called with the output the
 * same object as the input, and must still give the right result. Bytes compares by length, so
 * embedded zeros count.
 */
#include "ztext.h"
#include "zutest.h"

#include <cstdint>
#include <string>

namespace
{

// Copies by length so that embedded zeros are compared too.
std::string Bytes(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

zTimeRec Rec(u32 day, u32 month, u32 year, u32 weekday, u32 hour = 0, u32 minute = 0,
             u32 second = 0, u32 ms = ZU_ABSENT, u32 zone = ZU_ABSENT)
{
    // Milliseconds and zone default to ZU_ABSENT, which the formatters treat as not present, as
    // the rows below show.
    return {day, month, year, weekday, hour, minute, second, ms, zone};
}

} // namespace

TEST(ZText, StrToU32)
{
    // Accepted forms are a plain number, a trailing dot as a decimal mark, hex with an h suffix or
    // a 0x prefix, and a leading minus taken as two's complement, so "-1" gives 0xFFFFFFFF; empty
    // text and a lone minus succeed with 0.
    const struct {
        const char* text;
        u32 ok;
        u32 value;
    } rows[] = {
        {"", 1, 0},
        {"-", 1, 0},
        {"100", 1, 100},
        {"100.", 1, 100},
        {"64h", 1, 100},
        {"0x64", 1, 100},
        {"-1", 1, 0xFFFFFFFF},
        {"0x", 1, 0},
        {"FFh", 1, 255},
        {"0Xffffffff", 1, 4294967295u},
        {"ffffffffH", 1, 4294967295u},
        {"-2147483647", 1, 0x80000001},
        {"12.", 1, 12},
        // failures keep the last value that fitted
        {"1e3", 0, 1},
        {"100h.", 0, 100},
        {"4294967296", 0, 429496729},
        {"100000000h", 0, 0x10000000},
        {"-2147483648", 0, 2147483648u},
        {"12.5", 0, 12},
        {"1F", 0, 1},
        {" 1", 0, 0},
    };
    // A failure keeps the digits that fitted. "4294967296" overflows at its last digit and keeps
    // 429496729. A negative magnitude of 2147483648 fails and keeps that magnitude. "1F" stops at
    // the F because bare digits are decimal. A leading blank fails at once with 0.
    for (const auto& r : rows) {
        // The start value 0xDEAD shows that every row, failures included, writes the output.
        u32 v = 0xDEAD;
        EXPECT_EQ(zStrToU32(zString(r.text), v), r.ok) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
    u32 v = 0;
    // A plain text literal is accepted as the source here as well.
    EXPECT_EQ(zStrToU32("42", v), 1u);
    EXPECT_EQ(v, 42u);
}

TEST(ZText, StrToU64)
{
    // The 64-bit parser keeps the same rules with 64-bit limits: "-9223372036854775807" gives
    // 0x8000000000000001, an overflow keeps the value before the last digit, and "12x" stops at
    // the x.
    const struct {
        const char* text;
        u32 ok;
        u64 value;
    } rows[] = {
        {"18446744073709551615", 1, UINT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", 1, UINT64_MAX},
        {"4294967296.", 1, 4294967296ULL},
        {"-1", 1, UINT64_MAX},
        {"-9223372036854775807", 1, 0x8000000000000001ULL},
        {"18446744073709551616", 0, 1844674407370955161ULL},
        {"1FFFFFFFFFFFFFFFFh", 0, 0x1FFFFFFFFFFFFFFFULL},
        {"-9223372036854775808", 0, 9223372036854775808ULL},
        {"12x", 0, 12},
    };
    for (const auto& r : rows) {
        u64 v = 0xDEAD;
        EXPECT_EQ(zStrToU64(zString(r.text), v), r.ok) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
}

TEST(ZText, DateStr)
{
    const struct {
        zTimeRec rec;
        // '0' or ' ' pads the day to two places; zero leaves it bare. The year always shows two
        // digits.
        char pad;
        u32 weekday;
        const char* want;
    } rows[] = {
        {Rec(5, 1, 2009, 0), '0', 1, "05-Jan-09(Mon)"},
        {Rec(5, 1, 2009, 0), 0, 0, "5-Jan-09"},
        {Rec(5, 13, 2009, 0), 0, 0,
         "5-???"
         "-09"},
        {Rec(5, 0, 2009, 0), 0, 0,
         "5-???"
         "-09"},
        {Rec(5, 1, 2009, 6), ' ', 1, " 5-Jan-09(Sun)"},
        {Rec(5, 1, 2009, ZU_ABSENT), '0', 1, "05-Jan-09"},
        {Rec(5, 1, 2009, 7), 0, 1,
         "5-Jan-09(???"
         ")"},
        {Rec(31, 12, 2000, 2), '0', 1, "31-Dec-00(Wed)"},
    };
    for (const auto& r : rows) {
        zString s;
        EXPECT_EQ(Bytes(zDateStr(s, r.rec, r.pad, r.weekday)), r.want);
    }
}

TEST(ZText, TimeStr)
{
    const struct {
        zTimeRec rec;
        // This is the number of fraction digits. They are cut, not rounded: 42 ms at one digit is
        // ".0" and at two ".04". The count is capped at three, and no fraction appears when ms is
        // ZU_ABSENT. Hours above 23 are printed as given.
        u32 digits;
        // Nonzero appends the zone offset, in minutes, as ±hh:mm, so -330 gives -05:30; nothing is
        // appended when the offset is 0 or absent.
        u32 zone;
        const char* want;
    } rows[] = {
        {Rec(1, 1, 2009, 0, 9, 5, 7, 42), 3, 0, "09:05:07.042"},
        {Rec(1, 1, 2009, 0, 9, 5, 7, 42), 1, 0, "09:05:07.0"},
        {Rec(1, 1, 2009, 0, 9, 5, 7, 42), 2, 0, "09:05:07.04"},
        {Rec(1, 1, 2009, 0, 9, 5, 7, 42), 0, 0, "09:05:07"},
        {Rec(1, 1, 2009, 0, 9, 5, 7, ZU_ABSENT), 3, 0, "09:05:07"},
        {Rec(1, 1, 2009, 0, 9, 5, 7, 42, u32(-330)), 0, 1, "09:05:07-05:30"},
        {Rec(1, 1, 2009, 0, 9, 5, 7, 42, u32(-330)), 0, 0, "09:05:07"},
        {Rec(1, 1, 2009, 0, 9, 5, 7, 42, 0), 3, 1, "09:05:07.042"},
        {Rec(1, 1, 2009, 0, 9, 5, 7, 42, ZU_ABSENT), 0, 1, "09:05:07"},
        {Rec(1, 1, 2009, 0, 14, 5, 9, 123, 180), 3, 1, "14:05:09.123+03:00"},
        {Rec(1, 1, 2009, 0, 14, 5, 9, 123, 180), 5, 0, "14:05:09.123"},
        {Rec(1, 1, 2009, 0, 125, 5, 9), 0, 0, "125:05:09"},
    };
    for (const auto& r : rows) {
        zString s;
        EXPECT_EQ(Bytes(zTimeStr(s, r.rec, r.digits, r.zone)), r.want);
    }
}

TEST(ZText, NowStr)
{
    zString s;
    // Three fraction digits and no zone give a fixed shape, checked character by character because
    // the time itself varies.
    std::string text = Bytes(zNowStr(s, 3, 0));
    const std::string shape = "dd:dd:dd.ddd";
    ASSERT_EQ(text.size(), shape.size()) << text;
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i])
            << text;
}

TEST(ZText, Trim)
{
    // set names the characters to strip from both ends: ZU_BLANK_TAB strips blanks and tabs, '-'
    // strips just that character, and a wider value can name two characters, as the xy row shows;
    // zeros are not stripped.
    const struct {
        std::string text;
        u32 set;
        std::string want;
    } rows[] = {
        {" \t a b\t ", ZU_BLANK_TAB, "a b"},
        {" \t\t ", ZU_BLANK_TAB, ""},
        {"x", ZU_BLANK_TAB, "x"},
        {"", ZU_BLANK_TAB, ""},
        {"--a-b--", '-', "a-b"},
        {"xyaxy", 0x7978, "a"},
        {std::string("\0a\0", 3), ZU_BLANK_TAB, std::string("\0a\0", 3)},
    };
    for (const auto& r : rows) {
        zString text;
        // Appending one char at a time keeps the embedded zeros of the last row in the text.
        for (char c : r.text)
            text += c;
        zString s;
        EXPECT_EQ(Bytes(zTrim(s, text, r.set)), r.want);
        // Trimming into the source itself must give the same result.
        zTrim(text, text, r.set);
        EXPECT_EQ(Bytes(text), r.want);
    }
}

TEST(ZText, Parse)
{
    // Every receiver starts as "old" to show that it gets overwritten.
    zString a("old"), b("old"), c("old"), d("old");
    // With a positive count the last receiver takes the rest unsplit. When the pieces run out, the
    // remaining receivers are emptied and the return value counts the pieces found, here 3 of 4.
    EXPECT_EQ(zParse(zString("a,b,c"), ',', 2, &a, &b), 2u);
    EXPECT_EQ(Bytes(a) + "|" + Bytes(b), "a|b,c");
    EXPECT_EQ(zParse(zString("a,b,c"), ',', 4, &a, &b, &c, &d), 3u);
    EXPECT_EQ(Bytes(a) + "|" + Bytes(b) + "|" + Bytes(c) + "|" + Bytes(d), "a|b|c|");
    // With a blank separator the doubled blank counts as a single break, yet a leading blank still
    // gives an empty first piece.
    EXPECT_EQ(zParse(zString("a  b c"), ' ', 2, &a, &b), 2u);
    EXPECT_EQ(Bytes(a) + "|" + Bytes(b), "a|b c");
    EXPECT_EQ(zParse(zString(" a"), ' ', 2, &a, &b), 2u);
    EXPECT_EQ(Bytes(a) + "|" + Bytes(b), "|a");
    // negative count trims around any separator
    EXPECT_EQ(zParse(zString(" a\t, b ,c "), ',', -3, &a, &b, &c), 3u);
    EXPECT_EQ(Bytes(a) + "|" + Bytes(b) + "|" + Bytes(c), "a|b|c");
    // a NULL pointer skips its piece
    a = "old";
    // The skipped piece still counts in the returned 3.
    EXPECT_EQ(zParse(zString("x,y,z"), ',', 3, &a, nullptr, &c), 3u);
    EXPECT_EQ(Bytes(a) + "|" + Bytes(c), "x|z");
    // Empty text yields no pieces and empties every receiver.
    EXPECT_EQ(zParse(zString(""), ',', 2, &a, &b), 0u);
    EXPECT_EQ(Bytes(a) + "|" + Bytes(b), "|");
    // the text may be one of the receivers
    zString line("head,rest,more");
    // The text is read in full before line is overwritten with the rest.
    EXPECT_EQ(zParse(line, ',', 2, &a, &line), 2u);
    EXPECT_EQ(Bytes(a) + "|" + Bytes(line), "head|rest,more");
}

TEST(ZTextDeath, ParseRejectsNonString)
{
    zString s;
    zData d;
    // Receivers are numbered from 0, so the zData in second place is argument number 1; the report
    // ends the run with code 3 and quotes the text.
    EXPECT_REPORT_EXIT(zParse(zString("a,b"), ',', 2, &s, &d), 3,
                       "zParse: Argument number 1\\. is not a valid zString while parsing "
                       "\"a,b\"");
}

TEST(ZText, FileNamePieces)
{
    const struct {
        const char* name;
        const char* path;
        const char* nameExt;
        const char* ext;
        const char* stripped;
    } rows[] = {
        {"/Dir/File.txt", "/Dir/", "File.txt", "txt", "/Dir/File"},
        {"File.txt", "./", "File.txt", "txt", "File"},
        {"C:File.txt", "./", "C:File.txt", "txt", "C:File"},
        {"/Dir.old/File", "/Dir.old/", "File", "", "/Dir.old/File"},
        {"\\Dir\\File.txt", "\\Dir\\", "File.txt", "txt", "\\Dir\\File"},
        {"a/b\\c.d", "a/b\\", "c.d", "d", "a/b\\c"},
        {"/x", "/", "x", "", "/x"},
        {"dir/", "dir/", "", "", "dir/"},
        {"Log.", "./", "Log.", "", "Log"},
        {".cfg", "./", ".cfg", "cfg", ""},
        {"", "./", "", "", ""},
    };
    for (const auto& r : rows) {
        zString name(r.name), s;
        // Without a directory the path is "./". Either kind of slash separates the parts, a colon
        // does not, and dots in the directory are ignored.
        EXPECT_EQ(Bytes(zFilePath(s, name)), r.path) << r.name;
        EXPECT_EQ(Bytes(zFileNameExt(s, name)), r.nameExt) << r.name;
        EXPECT_EQ(Bytes(zFileExt(s, name)), r.ext) << r.name;
        EXPECT_EQ(Bytes(zStripExt(s, name)), r.stripped) << r.name;
        u32 dot = 0xDEAD;
        // zExtPos reports whether the name part has a dot and gives its offset, which equals the
        // stripped length: "Log." has one at 3 with an empty extension, ".cfg" has one at 0.
        u32 has = zExtPos(name, dot);
        EXPECT_EQ(has, std::string(r.stripped) != r.name ? 1u : 0u) << r.name;
        if (has) {
            EXPECT_EQ(dot, std::string(r.stripped).size()) << r.name;
        }
    }
    zString name("/Dir/File.txt");
    // The output may be the same string as the input.
    zFilePath(name, name);
    EXPECT_EQ(Bytes(name), "/Dir/");
}

TEST(ZText, DefaultExtAndSlash)
{
    zString s;
    // The extension is added only when the name part has none; a dot in a directory does not
    // count.
    EXPECT_EQ(Bytes(zDefaultExt(s, zString("Log"), zString("000"))), "Log.000");
    EXPECT_EQ(Bytes(zDefaultExt(s, zString("Log.txt"), zString("000"))), "Log.txt");
    EXPECT_EQ(Bytes(zDefaultExt(s, zString("/d.x/Log"), zString("000"))), "/d.x/Log.000");
    const struct {
        const char* name;
        const char* want;
    } rows[] = {
        {"/Dir", "/Dir/"}, {"/Dir/", "/Dir/"}, {"\\Dir\\", "\\Dir\\"}, {"C:", "C:/"}, {"", ""},
    };
    // A '/' is appended unless the name already ends in either kind of slash; an empty name stays
    // empty.
    for (const auto& r : rows)
        EXPECT_EQ(Bytes(zAddSlash(s, zString(r.name))), r.want) << r.name;
    s = "a";
    zAddSlash(s, s);
    EXPECT_EQ(Bytes(s), "a/");
}

TEST(ZText, Case)
{
    EXPECT_EQ(zToUpper('a'), 'A');
    EXPECT_EQ(zToUpper('z'), 'Z');
    EXPECT_EQ(zToUpper('A'), 'A');
    EXPECT_EQ(zToLower('Z'), 'z');
    // Only ASCII letters change: bytes above 0x7F stay, as do '@', '[', '`' and '{', which sit
    // just outside the letter ranges.
    EXPECT_EQ(zToUpper('\xe4'), '\xe4');
    EXPECT_EQ(zToLower('\xc4'), '\xc4');
    zString s("abc-XYZ\xe4@[`{");
    zString u, l;
    EXPECT_EQ(Bytes(zUpper(u, s)), "ABC-XYZ\xe4@[`{");
    EXPECT_EQ(Bytes(zLower(l, s)), "abc-xyz\xe4@[`{");
    zUpper(s, s);
    EXPECT_EQ(Bytes(s), "ABC-XYZ\xe4@[`{");
}
