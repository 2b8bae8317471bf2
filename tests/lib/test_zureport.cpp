/*
 * Exercises the report functions by swapping hooks into the shared zuContext. One output hook
 * records each numbered piece of a report, and one message-box hook records each caption, text and
 * kind. The fixture empties both records and sets the program name to "Prog" before each test.
 * TearDown puts back the default output hook, the saved name and a null box hook, so later tests
 * see the defaults. The other tests cover the exit codes and lines of fatal reports, the system
 * error texts, and the 256-entry code page table.
 */
#include "zucontext.h"
#include "zureport.h"
#include "zutest.h"

#include "oserror.h"

#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// One call to the output hook: its piece number, the text it carried, and the kind it carried.
struct Piece {
    u32 number;
    std::string text; // empty for the kind pieces
    u32 kind;
};
std::vector<Piece> pieces;

// Pieces 0 and 8 point at a u32 kind, and every other number points at C text, so the pointer is
// cast by number.
void recordingHook(const void* piece, u32 number)
{
    if (number == 0 || number == 8)
        pieces.push_back({number, "", *static_cast<const u32*>(piece)});
    else
        pieces.push_back({number, static_cast<const char*>(piece), 0});
}

struct Box {
    std::string caption, text;
    u32 kind;
};
std::vector<Box> boxes;
void recordingBox(const char* caption, const char* text, u32 kind)
{
    boxes.push_back({caption, text, kind});
}

struct Reports : testing::Test {
    void SetUp() override
    {
        pieces.clear();
        boxes.clear();
        // zuContext is shared by every test, so the name is saved here and put back in TearDown.
        savedName = zuContext->programName;
        zuContext->programName = "Prog";
    }
    void TearDown() override
    {
        zuContext->outputHook = ZuDefaultOutput;
        zuContext->programName = savedName;
        ZuSetMessageBoxHook(nullptr);
    }
    zString savedName;
};

} // namespace

TEST_F(Reports, NinePiecesInOrder)
{
    zuContext->outputHook = recordingHook;
    ZuWarning("text");
    ZuReport("T", nullptr, ZU_KIND_WARNING);
    // Switched back right after the two reports, so only their pieces are recorded.
    zuContext->outputHook = ZuDefaultOutput;

    // The warning yields pieces 0 to 8 in order; the ZuReport with null text adds only a second
    // piece 8.
    const std::vector<std::pair<u32, std::string>> expected = {
        {0, ""},    {1, "\r\n"}, {2, "Prog"}, {3, " -- "}, {4, "*Warning*"},
        {5, " - "}, {6, "text"}, {7, "\r\n"}, {8, ""},     {8, ""}, // NULL text: piece 8 alone
    };
    ASSERT_EQ(pieces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(pieces[i].number, expected[i].first) << i;
        EXPECT_EQ(pieces[i].text, expected[i].second) << i;
    }
    EXPECT_EQ(pieces[0].kind, ZU_KIND_WARNING);
}

TEST_F(Reports, PreReportHookRunsOnce)
{
    // Static, so the captureless lambda can reach it and still convert to the hook's function
    // pointer; reset because statics outlive one run.
    static int runs = 0;
    runs = 0;
    ZuSetMessageBoxHook(recordingBox);
    zuContext->preReportHook = [](u32* kind) {
        runs++;
        EXPECT_EQ(*kind, ZU_KIND_WARNING);
    };
    ZuWarning("one");
    ZuWarning("two");
    EXPECT_EQ(runs, 1);
    // The hook clears itself after its first use, which is why the second warning does not call
    // it.
    EXPECT_EQ(zuContext->preReportHook, nullptr);
}

TEST_F(Reports, BoxHoldsCaptionAndText)
{
    ZuSetMessageBoxHook(recordingBox);
    ZuWarning("hello");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Prog -- *Warning*");
    EXPECT_EQ(boxes[0].text, "hello");
    EXPECT_EQ(boxes[0].kind, ZU_KIND_WARNING);
}

TEST_F(Reports, LongTextIsCutToTheBoxArea)
{
    ZuSetMessageBoxHook(recordingBox);
    std::string text(20000, 'x');
    ZuWarning(text.c_str());
    ASSERT_EQ(boxes.size(), 1u);
    // Worked size: this caption is 17 bytes, so the text is cut to 10240 - 17 - 2 = 10221 of its
    // 20000 bytes.
    const std::string caption = "Prog -- *Warning*";
    EXPECT_EQ(boxes[0].caption, caption);
    // Caption, its zero, the text and its zero fill at most 10,240 bytes.
    EXPECT_EQ(boxes[0].text.size(), 10240u - caption.size() - 2u);
}

TEST_F(Reports, FatalInNoConsoleModeShowsTheBoxThenEnds)
{
    // Each report ends the process with its own code: 2 for fatal, 3 for internal, 4 for
    // uninitialized. The pattern is matched against standard error.
    EXPECT_REPORT_EXIT(ZuFatal("gone"), 2, "^Prog -- \\*Fatal\\* - gone\n$");
    EXPECT_REPORT_EXIT(ZuAbstractCall("ZuDuplex::Read"), 3,
                       "\\(Internal\\) - Call to the abstract method ZuDuplex::Read");
    EXPECT_REPORT_EXIT(ZuUninitialized("DIndex", 0x10), 4,
                       "RunTime error at 00000010h - Uninitialized object reference by \"DIndex\"");
}

TEST(SysErrText, LastErrorOfAFailedOpen)
{
    ASSERT_LT(open("/nonexistent-folder/file", O_RDONLY), 0);
    // The code 0xFFFFFFFF passed below makes ZuSysErrText use this stored last error, here ENOENT
    // (2).
    OsSetLastErrno(errno);
    zString text;
    ZuSysErrText(text, 0xFFFFFFFFu);
    EXPECT_STREQ(text.GetPtr(), "No such file or directory. (2.)");
}

TEST(SysErrText, KnownAndUnknownCodes)
{
    zString text;
    EXPECT_STREQ(ZuSysErrText(text, 5).GetPtr(), "Permission denied. (5.)");
    EXPECT_STREQ(ZuSysErrText(text, 10061).GetPtr(), "Connection refused. (10061.)");
    // An unknown code gets its own text form, with no full stop or space before the bracket.
    EXPECT_STREQ(ZuSysErrText(text, 77777).GetPtr(), "Unresolved error code 77777.(77777.)");
}

TEST(SysErrText, FatalSysAppendsTheText)
{
    EXPECT_REPORT_EXIT(
        {
            OsSetLastError(2);
            ZuFatalSys(zString("Could not open x"), -1);
        },
        2, "\\*Fatal\\* - Could not open x -- No such file or directory. \\(2.\\)");
}

TEST(CodePage, TableIsAPermutationWithTheCyrillicBlocks)
{
    std::set<u8> seen(Ansi1251ToOem866, Ansi1251ToOem866 + 256);
    // All 256 entries are distinct, so the table is a permutation. The rows below spot-check
    // single entries, and a failure prints the index as an int.
    EXPECT_EQ(seen.size(), 256u);
    struct {
        u8 from, to;
    } rows[] = {{0x41, 0x41}, {0xC0, 0x80}, {0xEF, 0xAF}, {0xF0, 0xE0}, {0xFF, 0xEF},
                {0xA8, 0xF0}, {0xB8, 0xF1}, {0xB0, 0xF8}, {0x80, 0xB0}, {0x9F, 0xCF},
                {0xA0, 0xD0}, {0xA9, 0xD9}, {0xB1, 0xD8}, {0xB2, 0xF2}, {0xBF, 0xFF}};
    for (auto r : rows)
        EXPECT_EQ(Ansi1251ToOem866[r.from], r.to) << int(r.from);
}
