// build/bin/KdrMgr as a process: without a display it says how to run it;
// offscreen with no profile it starts, and a SIGTERM closes it as the
// operator would, so the profile is written. In the network namespace: the
// program binds its session socket.
#include "deliverables.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts KdrMgr with exactly the environment given, its standard error into
// errPath.
pid_t StartProgram(std::vector<std::string> env, const std::string& errPath)
{
    const std::string program = DeliverablesDir() + "KdrMgr";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit code, or -1 when it did not end in time (it is then killed).
int WaitExit(pid_t pid, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, WithoutADisplayItSaysHowToRunIt)
{
    TestDir dir("kdr-program");
    const std::string err = dir.Path() + "/stderr.txt";
    const pid_t pid = StartProgram({"HOME=" + dir.Path()}, err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(1, WaitExit(pid, 30));
    const std::string text = ReadText(err);
    EXPECT_NE(std::string::npos, text.find("no display")) << text;
    EXPECT_NE(std::string::npos, text.find("QT_QPA_PLATFORM=offscreen")) << text;
    EXPECT_NE(std::string::npos, text.find("xvfb-run")) << text;
}

TEST(Program, OffscreenWithoutProfileClosesOnSigterm)
{
    TestDir dir("kdr-program");
    const std::string profile = dir.Path() + "/KDRMGR.INI";
    const std::string err = dir.Path() + "/stderr.txt";
    const pid_t pid = StartProgram({"HOME=" + dir.Path(), "QT_QPA_PLATFORM=offscreen",
                                    "XDG_RUNTIME_DIR=" + dir.Path(), "KDR_PROFILE=" + profile},
                                   err);
    ASSERT_GT(pid, 0);
    // Up with the interface question of a first start open; then closed as
    // a desktop session closes its programs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGTERM);
    EXPECT_EQ(0, WaitExit(pid, 30)) << ReadText(err);
    const std::string written = ReadText(profile);
    EXPECT_NE(std::string::npos, written.find("[Interface]\r\nInterfaceType=0\r\n")) << written;
    EXPECT_NE(std::string::npos, written.find("notify.wav")) << written;
}

} // namespace
