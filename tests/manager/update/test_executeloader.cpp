// Loader runs with small fake loaders: what the child gets (arguments,
// environment, descriptors, signals), how its standard error is followed,
// and how a run ends.
#include "executeloader.h"
#include "testdir.h"
#include "updatetestutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using updatetest::RecordingView;
using updatetest::WriteScript;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own temporary directory, which is the loader folder where both the fake
// loader and Loader.Err live. It also gets a view that records every status and progress call the
// run makes.
struct Execute : testing::Test {
    TestDir dir{"kdr-execloader"};
    RecordingView view;
    std::string Folder() const { return dir.Path() + "/"; }
    // Writes body as a shell script named VokXLoad in the folder and returns a run of it with no
    // arguments and no environment. l is the text that "L:" lines are reported under, so "L:  0%"
    // with the default becomes "Loading OS... 0%".
    TLoaderRun Run(const std::string& body, const char* l = "Loading OS...")
    {
        const std::string program = Folder() + "VokXLoad";
        WriteScript(program, body);
        TLoaderRun run;
        run.program = program.c_str();
        run.lText = l;
        return run;
    }
    // ExecuteLoader returns 1 for a run that succeeded and 0 for one that failed; every test below
    // checks that value first and then the view.
    u32 Go(const TLoaderRun& run) { return ExecuteLoader(Folder().c_str(), run, view); }
};

TEST_F(Execute, ASilentLoaderThatSucceeds)
{
    EXPECT_EQ(1u, Go(Run("exit 0")));
    EXPECT_TRUE(view.Calls().empty());
    EXPECT_NE(0, access((Folder() + "Loader.Err").c_str(), F_OK)); // gone with the run
}

TEST_F(Execute, ProgressLinesAsTheyComeAndTheExitCode)
{
    // The 0% line is written before a 0.3 s pause, so it must be reported while the child still
    // runs. The 50% and 100% lines arrive together, and only the state after the last of them
    // appears in the calls.
    EXPECT_EQ(
        1u,
        Go(Run("printf 'L:  0%%\\r\\n' >&2; sleep 0.3; printf 'L: 50%%\\r\\nL:100%%\\r\\n' >&2")));
    const std::vector<std::string> want = {"status Loading OS... 0%", "progress 0",
                                           "status Loading OS... 100%", "progress 100"};
    EXPECT_EQ(want, view.Calls());

    view.Clear();
    // A nonzero exit code with no "F:" line fails with the general text, not with the last
    // progress.
    EXPECT_EQ(0u, Go(Run("printf 'L: 10%%\\r\\n' >&2; exit 3")));
    EXPECT_EQ("Error: General loader execution error", view.LastStatus());
}

TEST_F(Execute, AFailureLineWithItsWholeText)
{
    // A failure beyond the first 2048 bytes, in a text of two lines.
    std::string body =
        "i=0; while [ $i -lt 300 ]; do printf 'L: 10%%\\r\\n'; i=$((i+1)); done >&2\n";
    // The 300 lines of "L: 10%\r\n" take 8 bytes each, 2400 in all, so the failure starts past
    // byte 2048. The CR LF between its two lines stays in the status.
    body += "printf 'F:Hardware mismatch\\r\\nDevice KS\\r\\n' >&2; exit 2";
    EXPECT_EQ(0u, Go(Run(body)));
    EXPECT_EQ("Error: Hardware mismatch\r\nDevice KS", view.LastStatus());
    // A loader that says it failed has failed, whatever its exit code.
    view.Clear();
    EXPECT_EQ(0u, Go(Run("printf 'F:bad\\r\\n' >&2; exit 0")));
    EXPECT_EQ("Error: bad", view.LastStatus());
}

TEST_F(Execute, AChildThatDoesNotEndAfterItsFailureIsStopped)
{
    // exec replaces the shell with sleep, so the child stays alive after its failure line; the run
    // must stop it and reap it rather than wait the full 60 s.
    EXPECT_EQ(0u, Go(Run("printf 'F:stuck\\r\\n' >&2; exec sleep 60")));
    EXPECT_EQ("Error: stuck", view.LastStatus());
    // Waited for: no child of this process is left.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

TEST_F(Execute, WhatTheChildGets)
{
    // A descriptor of the manager without close-on-exec must not reach it.
    const int leak = open("/dev/null", O_RDONLY);
    // open takes the lowest free descriptor, so 3 or more means it is none of the standard three
    // and, lacking O_CLOEXEC, would survive exec unless the launch closes it.
    ASSERT_GE(leak, 3);
    const std::string out = Folder() + "seen";
    // The script records each argument in brackets, the password variable, whether the open
    // descriptor reached it, what its standard error points to, whether Loader.Err still has a
    // name, and its ignored-signal mask.
    TLoaderRun run = Run("out=\"" + out +
                         "\"\n"
                         "for a in \"$@\"; do printf '[%s]' \"$a\" >> $out; done; echo >> $out\n"
                         "echo \"psw=$KDR_TLOAD_PASSWORD\" >> $out\n"
                         "[ -e /proc/$$/fd/" +
                         std::to_string(leak) +
                         " ] && echo leaked >> $out\n"
                         "readlink /proc/$$/fd/2 >> $out\n"
                         "[ -e \"" +
                         Folder() +
                         "Loader.Err\" ] && echo visible >> $out\n"
                         "grep SigIgn /proc/$$/status >> $out\n"
                         "exit 0");
    run.args = {"/Com:1", "--", "/my image.xmd"};
    run.env = {"KDR_TLOAD_PASSWORD=PSW_1"};
    EXPECT_EQ(1u, Go(run));
    close(leak);
    const std::string seen = ReadFile(out);
    EXPECT_NE(std::string::npos, seen.find("[/Com:1][--][/my image.xmd]\n")) << seen;
    EXPECT_NE(std::string::npos, seen.find("psw=PSW_1\n")) << seen;
    EXPECT_EQ(std::string::npos, seen.find("leaked")) << seen;
    // readlink of a file unlinked while open ends in " (deleted)": the child writes to Loader.Err
    // after its name was removed.
    EXPECT_NE(std::string::npos, seen.find("Loader.Err (deleted)\n")) << seen;
    EXPECT_EQ(std::string::npos, seen.find("visible")) << seen;
    // The manager ignores SIGPIPE; the loader must not.
    const size_t ign = seen.find("SigIgn:\t");
    ASSERT_NE(std::string::npos, ign) << seen;
    // SigIgn is a 64-bit mask in 16 hex digits, with signal n at bit n-1; for SIGPIPE, 13 on
    // Linux, that is bit 12, 0x1000.
    EXPECT_EQ(0u, std::stoull(seen.substr(ign + 8, 16), nullptr, 16) & (1ull << (SIGPIPE - 1)))
        << seen;
}

TEST_F(Execute, WithoutStandardHandlesTheChildGetsDevNull)
{
    const std::string out = Folder() + "std";
    // Through a pipe: the shell's own handles stay as the loader got them.
    const TLoaderRun run = Run("readlink /proc/$$/fd/0 /proc/$$/fd/1 | cat > \"" + out + "\"");
    // In a child of its own (the test's own handles stay), which judges
    // and cleans up for itself.
    EXPECT_EXIT(
        {
            close(0);
            close(1);
            const std::string seen = Go(run) == 1 ? ReadFile(out) : view.LastStatus();
            fprintf(stderr, "%s\n", seen.c_str());
            const bool ok = seen == "/dev/null\n/dev/null\n";
            std::filesystem::remove_all(dir.Path());
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Execute, RunsThatCannotStart)
{
    TLoaderRun missing;
    missing.program = (Folder() + "VokTLoad").c_str();
    missing.args = {"/Dev:1.2.3.4"};
    EXPECT_EQ(0u, Go(missing));
    // find returning 0 means the status begins with this text, so the system's error text after ":
    // " is not compared. The command line inside the quotes quotes the program itself.
    EXPECT_EQ(0u, view.LastStatus().find("Error: Cannot execute \"\"" + Folder() +
                                         "VokTLoad\" /Dev:1.2.3.4\": "))
        << view.LastStatus();

    view.Clear();
    // The folder does not exist, so Loader.Err cannot be created and the run fails before the
    // program starts.
    EXPECT_EQ(0u, ExecuteLoader((Folder() + "missing/").c_str(), Run("exit 0"), view));
    EXPECT_EQ(0u, view.LastStatus().find("Error: Could not create stderr redirection file \"" +
                                         Folder() + "missing/Loader.Err\": "))
        << view.LastStatus();
}

TEST_F(Execute, AnExistingLoaderErrIsReplacedNotWrittenThrough)
{
    const std::string victim = Folder() + "victim";
    std::ofstream(victim) << "keep";
    // Loader.Err is a symlink to victim. The run must put a new file in its place, so victim still
    // holds "keep" while the "W:" line still reaches the view.
    ASSERT_EQ(0, symlink(victim.c_str(), (Folder() + "Loader.Err").c_str()));
    EXPECT_EQ(1u, Go(Run("printf 'W:hello\\r\\n' >&2")));
    EXPECT_EQ("Warning: hello", view.LastStatus());
    EXPECT_EQ("keep", ReadFile(victim));
}

} // namespace
