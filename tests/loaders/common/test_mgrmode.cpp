// Manager-mode lines: what each report writes on standard error, the exit
// codes, a dead standard error, and the percent lines.
#include "loaderprogress.h"
#include "mgrmode.h"
#include "zucontext.h"
#include "zureport.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace
{

// Copies exactly GetLen bytes, so comparisons do not depend on a terminating zero.
std::string str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

TEST(MgrPayload, OneLineNeverEmpty)
{
    // CR, LF, tab and 0x7F each become one space: CR LF plus the two spaces after it give four
    // spaces. Empty, all-blank and null input give "(no text)".
    EXPECT_EQ(str(MgrPayload("Hardware mismatch!\r\n  Vendor")), "Hardware mismatch!    Vendor");
    EXPECT_EQ(str(MgrPayload("tab\there\x7f")), "tab here ");
    EXPECT_EQ(str(MgrPayload("")), "(no text)");
    EXPECT_EQ(str(MgrPayload("\r\n")), "(no text)");
    EXPECT_EQ(str(MgrPayload(nullptr)), "(no text)");
}

TEST(ManagerHook, WarningWritesOneLineAndReturns)
{
    // The hook lives in the shared context, so it is saved and put back.
    ZuOutputHook saved = zuContext->outputHook;
    zuContext->outputHook = ManagerMessageHook;
    testing::internal::CaptureStderr();
    ZuWarning("Device requests loading re-start");
    std::string err = testing::internal::GetCapturedStderr();
    zuContext->outputHook = saved;
    EXPECT_EQ(err, "W:Device requests loading re-start\r\n");
}

TEST(ManagerHook, FatalAndInternalEndWithTheirKind)
{
    // EXPECT_EXIT runs the lambda in a child process, so the hook is set inside it.
    auto fatal = [] {
        zuContext->outputHook = ManagerMessageHook;
        ZuFatal("Device error:\r\n  A:00000001");
    };
    EXPECT_EXIT(fatal(), testing::ExitedWithCode(2), "^F:Device error:    A:00000001\r\n$");
    auto internal = [] {
        zuContext->outputHook = ManagerMessageHook;
        ZuInternal("UDP Select() error");
    };
    // Internal reports use a ?="caption": prefix instead of a single kind letter, and exit with
    // code 3.
    EXPECT_EXIT(internal(), testing::ExitedWithCode(3),
                "^\\?=\"\\*Fatal\\* - \\(Internal\\)\":UDP Select\\(\\) error\r\n$");
}

TEST(ManagerHook, PreReportHookRunsOnceFirst)
{
    // Static, so the captureless lambda can use it as a function pointer; it is counted inside the
    // child process.
    static int runs = 0;
    auto report = [] {
        zuContext->outputHook = ManagerMessageHook;
        zuContext->preReportHook = [](u32*) {
            runs++;
            zPrintErr("cleanup %d\r\n", runs);
        };
        ZuWarning("one");
        ZuFatal("two");
    };
    // The cleanup line comes before the first report and appears only once, even though two
    // reports follow.
    EXPECT_EXIT(report(), testing::ExitedWithCode(2), "^cleanup 1\r\nW:one\r\nF:two\r\n$");
}

TEST(ManagerHook, ADeadStandardErrorEndsTheWriting)
{
    // Both writes fail, with EPIPE and then EBADF, yet the lambda must still reach _exit(7) with
    // nothing captured.
    auto dead = [] {
        int pipes[2];
        if (pipe(pipes) != 0)
            _exit(9);
        close(pipes[0]);
        dup2(pipes[1], 2); // a pipe nobody reads: EPIPE
        zPrintErrText("lost");
        close(2); // no descriptor at all: EBADF
        zuContext->outputHook = ManagerMessageHook;
        ZuWarning("also lost");
        _exit(7);
    };
    EXPECT_EXIT(dead(), testing::ExitedWithCode(7), "");
}

TEST(LoaderProgress, PercentIn64BitsAndEmptyIsDone)
{
    EXPECT_EQ(LoaderProgress::Percent(0, 0), 100u);
    EXPECT_EQ(LoaderProgress::Percent(1, 3), 33u);
    EXPECT_EQ(LoaderProgress::Percent(1024, 2048), 50u);
    // Both values exceed 32 bits; 0xFFFFFFFF / 0x1FFFFFFFE is one half, so 50.
    EXPECT_EQ(LoaderProgress::Percent(0xFFFFFFFFull, 0x1FFFFFFFEull), 50u);
    // A count past the total is held at 100.
    EXPECT_EQ(LoaderProgress::Percent(5, 4), 100u);
}

TEST(LoaderProgress, ManagerLinesOnEachChange)
{
    // With the second argument 1, lines go to standard error with the 'L:' prefix.
    LoaderProgress p('L', 1, 0);
    testing::internal::CaptureStderr();
    p.Start();
    p.Update(10, 1000);
    // 11/1000 is still 1%, so no new line follows; End writes a final 100% line.
    p.Update(11, 1000);
    p.Update(500, 1000);
    p.Update(1000, 1000);
    p.End();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "L:  0%\r\nL:  1%\r\nL: 50%\r\nL:100%\r\nL:100%\r\n");
}

TEST(LoaderProgress, ConsoleFormRewritesItself)
{
    LoaderProgress p('L', 0, 0);
    testing::internal::CaptureStdout();
    p.Start();
    p.Update(1, 2);
    p.End();
    // The console form backs up over its four characters with four backspaces before each new
    // value.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  0%\b\b\b\b 50%\b\b\b\b100%. ");
    // The third argument 1 moves the console form to standard error.
    LoaderProgress e('P', 0, 1);
    testing::internal::CaptureStderr();
    e.Start();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  0%");
}

} // namespace
