/*
 * Tests the process context: the command line tail and argument splitting, the program names set
 * at start-up, the tick-driven clock through a fake tick source, the random sequence, byte swaps
 * and lexical path expansion. It also covers the exit code for each kind of fatal end. The exit
 * cases run inside EXPECT_REPORT_EXIT, which checks both the code and the report text. Those
 * blocks change zuContext freely, for example to switch to console output.
 */
#include "zucontext.h"
#include "zuheap.h"
#include "zureport.h"
#include "zutest.h"

#include "osclock.h"
#include "osprocess.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

std::vector<std::string> split(const char* tail)
{
    zData list;
    // ZuSplitArguments fills list with pointers to zStrings on the guarded heap and returns their
    // count. The caller destroys and frees each one, as done below.
    u32 n = ZuSplitArguments(zString(tail), list);
    std::vector<std::string> out;
    for (u32 i = 0; i < n; ++i) {
        auto* s = static_cast<zString*>(list.PointerAt(i));
        out.emplace_back(s->GetPtr(), s->GetLen());
        s->~zString();
        ZuDelete(s);
    }
    return out;
}

std::string tail(const char* line)
{
    zString t;
    // ZuCommandTail drops the program name, quoted or not, together with the blanks after it and
    // any trailing blanks.
    ZuCommandTail(t, zString(line));
    return t.GetPtr();
}

} // namespace

TEST(CommandLine, TailAndSplit)
{
    // Quotes group words, and an empty quoted pair gives no argument. An unclosed quote runs to
    // the end. A tab does not separate arguments. A quote inside a word is kept as a character and
    // groups nothing.
    struct Row {
        const char* line;
        const char* tail;
        std::vector<std::string> args;
    } rows[] = {
        {"\"/opt/my prog/kdr\"  a \"b c\"  d", "a \"b c\"  d", {"a", "b c", "d"}},
        {"/usr/bin/kdr", "", {}},
        {"/usr/bin/kdr   ", "", {}},
        {"kdr x \"\" y", "x \"\" y", {"x"}},
        {"kdr a \"open to the end  ", "a \"open to the end", {"a", "open to the end"}},
        {"kdr one\ttwo", "one\ttwo", {"one\ttwo"}},
        {"kdr a\"b c\"", "a\"b c\"", {"a\"b", "c\""}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(tail(r.line), r.tail) << r.line;
        EXPECT_EQ(split(r.tail), r.args) << r.line;
    }
}

TEST(Context, ProgramNames)
{
    char exe[4096];
    ASSERT_GT(OsModuleFileName(exe, sizeof exe), 0u);
    std::string path = exe;
    ASSERT_GE(zuContext->argc, 1u);
    EXPECT_EQ(std::string(zuContext->argv[0]->GetPtr()), path);
    // programDir is the path up to and including the last '/'.
    std::string dir = path.substr(0, path.rfind('/') + 1);
    EXPECT_EQ(std::string(zuContext->programDir.GetPtr()), dir);
    std::string base = path.substr(dir.size());
    std::string expected = base;
    // The base and program names are the file name in lower case with its first letter raised.
    for (char& c : expected)
        c = static_cast<char>(tolower(c));
    expected[0] = static_cast<char>(toupper(expected[0]));
    EXPECT_EQ(std::string(zuContext->baseName.GetPtr()), expected);
    EXPECT_EQ(std::string(zuContext->programName.GetPtr()), expected);
    EXPECT_EQ(zuContext->initState, 1u);
}

namespace
{
u32 fakeTick = 0;
u32 readFake()
{
    return fakeTick;
}

struct FakeClock : testing::Test {
    // SetUp installs the fake source before each test, and TearDown passes nullptr to go back to
    // the real ticks.
    void SetUp() override { ZuSetTickSource(readFake); }
    void TearDown() override { ZuSetTickSource(nullptr); }
    // Installing the source again after setting the tick restarts the count from that tick, so
    // ZuClock reads 1 right after start.
    void start(u32 tick)
    {
        fakeTick = tick;
        ZuSetTickSource(readFake);
    }
};
} // namespace

TEST_F(FakeClock, StartsAtOneAndFollowsTheTicks)
{
    start(1000);
    EXPECT_EQ(ZuClock(), 1u);
    fakeTick += 250;
    // 250 ticks add 25, so one unit is ten ticks; the 32 ticks across the wrap below likewise give
    // 3 or 4.
    EXPECT_EQ(ZuClock(), 26u);
}

TEST_F(FakeClock, CrossesBit31AndTheWrap)
{
    start(0x7FFFFFFFu);
    u32 before = ZuClock();
    fakeTick = 0x80000000u;
    EXPECT_LE(ZuClock() - before, 1u); // one millisecond passed

    start(0xFFFFFFF0u);
    before = ZuClock();
    fakeTick = 0x10; // 32 ms later, through the wrap
    u32 after = ZuClock();
    EXPECT_GE(after - before, 3u);
    EXPECT_LE(after - before, 4u);
    fakeTick = 0x1000;
    EXPECT_GT(ZuClock(), after);
}

TEST_F(FakeClock, NeverGoesBack)
{
    start(50000);
    fakeTick = 60000;
    u32 high = ZuClock();
    fakeTick = 59990;
    // A tick that goes back leaves the clock at its highest value so far.
    EXPECT_EQ(ZuClock(), high);
}

TEST(Context, RandomIsTheLinearCongruence)
{
    u32 saved = zuContext->randomSeed;
    // Seed 0 gives 1 and then 134775814; the saved seed is put back so other tests are not
    // affected.
    zuContext->randomSeed = 0;
    EXPECT_EQ(ZuRandom(), 1u);
    EXPECT_EQ(ZuRandom(), 134775814u);
    zuContext->randomSeed = saved;
}

TEST(Context, Swaps)
{
    EXPECT_EQ(zSwap16(0x1234), 0x3412);
    EXPECT_EQ(zSwap32(0x12345678u), 0x78563412u);
    u32 src[3] = {1, 2, 3}, dst[3] = {0, 0, 0};
    // Only two dwords are copied, so dst[2] keeps 0.
    zCopyDwords(dst, src, 2);
    EXPECT_EQ(dst[1], 2u);
    EXPECT_EQ(dst[2], 0u);
}

TEST(FExpand, LexicalFullPaths)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here = cwd;
    struct Row {
        const char* in;
        std::string out;
    } rows[] = {
        {"a/./b/../c", here + "/a/c"},    {"/x//y/", "/x/y/"},
        {"\\x\\y.txt", "/x/y.txt"},       {"/../..", "/"},
        {"dir:name", here + "/dir:name"},
    };
    for (const Row& r : rows) {
        zString out;
        // Expansion is purely lexical. "." and ".." are resolved in the text, and ".." at the root
        // stays there. Doubled slashes and back slashes become a single '/'. Relative names get
        // the working directory in front, and a colon is an ordinary character.
        FExpand(out, zString(r.in), nullptr);
        EXPECT_EQ(std::string(out.GetPtr()), r.out) << r.in;
    }
}

TEST(FExpand, EmptyNameWithErrorOutput)
{
    zString out, error;
    error = "stale";
    // With an error output the empty name is not fatal: out holds a marker text, and the stale
    // error text is replaced by a message ending in a hexadecimal address, with errorCode 0.
    FExpand(out, zString(""), &error);
    EXPECT_STREQ(out.GetPtr(), "???FExpand_ERROR???");
    EXPECT_EQ(error.errorCode, 0u);
    EXPECT_TRUE(std::string(error.GetPtr()).rfind("Attempt to resolve empty file name at ", 0) ==
                0);
    EXPECT_EQ(error.GetPtr()[error.GetLen() - 1], 'h');
}

TEST(FExpand, EmptyNameIsFatalWithoutErrorOutput)
{
    zString out;
    // Without an error output the same case ends with the fatal code 2.
    EXPECT_REPORT_EXIT(FExpand(out, zString(""), nullptr), 2,
                       " -- \\*Fatal\\* - Attempt to resolve empty file name at [0-9A-F]{8}h");
}

namespace
{
// The console form, written to standard error so a death test can see it.
void toStderr(char c)
{
    // Zero characters are dropped; the rest go unbuffered to file descriptor 2.
    if (c)
        (void)!write(2, &c, 1);
}

void consoleMode()
{
    // Clearing bit 0 of modeFlags selects the console form, which the tests below see framed by CR
    // LF and prefixed with the programName "Prog".
    zuContext->modeFlags &= ~1u;
    zuContext->consoleCharHook = toStderr;
    zuContext->programName = "Prog";
}
} // namespace

TEST(ExitCodes, ConsoleWarningThenFatal)
{
    // The warning does not end the run; the fatal report that follows does, with code 2.
    EXPECT_REPORT_EXIT(
        {
            consoleMode();
            ZuWarning("careful");
            ZuFatal("stop");
        },
        2, "^\r\nProg -- \\*Warning\\* - careful\r\n\r\nProg -- \\*Fatal\\* - stop\r\n$");
}

TEST(ExitCodes, InternalAndRunTime)
{
    // An internal error ends with 3 and a run-time error with 4, the latter showing its address as
    // eight hex digits.
    EXPECT_REPORT_EXIT(
        {
            consoleMode();
            zWriteStdIo(9, "x", 1);
        },
        3,
        "^\r\nProg -- \\*Fatal\\* - \\(Internal\\) - zWriteStdIo with unsupported source code = "
        "9.\r\n$");
    EXPECT_REPORT_EXIT(
        {
            consoleMode();
            ZuRunTimeError("bad", 0xABCDu);
        },
        4, "^\r\nProg -- RunTime error at 0000ABCDh - bad\r\n$");
}

TEST(ExitCodes, SecondInitAndSecondClose)
{
    // ZuInit while already initialised is fatal. A second ZuClose, after the first has set state
    // 2, is a run-time error.
    EXPECT_REPORT_EXIT(ZuInit(0, 0x80), 2, "Bad ZuLib::ZuInit initialization state = 1");
    EXPECT_REPORT_EXIT(
        {
            ZuClose(0, 1);
            ZuClose(0, 0);
        },
        4, "Bad ZuLib::ZuClose initialization state = 2");
}

TEST(ExitCodes, ProbeChecks)
{
    // With the state reset to 0, ZuInit checks its second argument, and these two values raise the
    // two code 3 reports.
    EXPECT_REPORT_EXIT(
        {
            zuContext->initState = 0;
            ZuInit(ZU_INIT_NO_CONSOLE, 0xFF80);
        },
        3, "Main routine was compiled with default char type = signed");
    EXPECT_REPORT_EXIT(
        {
            zuContext->initState = 0;
            ZuInit(ZU_INIT_NO_CONSOLE, 0x7F);
        },
        3, "Extra parameter while call ZuInit");
}

TEST(ExitCodes, CleanupRunsOnceInOrder)
{
    // Static so that the capture-less cleanup lambdas can reach it. Output of exactly "ab" shows
    // the cleanups run once, in the order added, before the run exits with ZuClose's code 5.
    static std::string trail;
    EXPECT_REPORT_EXIT(
        {
            trail.clear();
            ZuAddCleanup([] { trail += "a"; });
            ZuAddCleanup([] {
                trail += "b";
                (void)!write(2, trail.data(), trail.size());
            });
            ZuClose(5, 0);
        },
        5, "^ab$");
}

TEST(ExitCodes, WatchdogEndsWithSix)
{
    EXPECT_REPORT_EXIT(
        {
            zuContext->generalTaskMinutes = 2;
            ZuSetWdtPeriod(1);
            for (;;)
                OsSleep(1000);
        },
        6, "-- \\*Fatal\\* - \\(Internal\\) - General task execution timeout occured");
}

TEST(ExitCodes, HangingShutDownEndsWithSeven)
{
    // The cleanup never returns, so shutdown hangs; with exitTimeout 0 the exit abort ends the run
    // with 7.
    EXPECT_REPORT_EXIT(
        {
            dup2(2, 1); // the abort notice goes to standard output
            zuContext->exitTimeout = 0;
            ZuAddCleanup([] {
                for (;;)
                    OsSleep(1000);
            });
            ZuClose(0, 0);
        },
        7, "\\*\\*\\* Task was aborted via Exit timeout abort mode 1\\.");
}
