// Two linked pseudo-terminals made by socat (DIR/a and DIR/b), and a small
// spawner for programs that talk over them, for runs against lrzsz.
#pragma once

#include "childprocess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The program's path on PATH, or "".
inline std::string FindProgram(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string candidate = all.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

struct Spawned {
    pid_t pid = -1;
    int out = -1; // read end of its standard output, when asked for
};

// Starts program with args; stdio: -1 keeps the test's, -2 a pipe (stdout
// only), else that descriptor. extraEnv is added to the environment; cwd
// (when given) is its working folder.
inline Spawned SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                            int in, int out, int err, const std::vector<std::string>& extraEnv = {},
                            const std::string& cwd = "")
{
    Spawned s;
    int pipeFd[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out == -2) {
        if (pipe2(pipeFd, O_CLOEXEC) != 0)
            return s;
        posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    } else if (out >= 0) {
        posix_spawn_file_actions_adddup2(&fa, out, 1);
    }
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&fa, in, 0);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&fa, err, 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    SpawnVectors vectors(program, args, extraEnv);
    if (posix_spawn(&s.pid, program.c_str(), &fa, nullptr, vectors.Argv(), vectors.Envp()) != 0)
        s.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pipeFd[1] >= 0)
        close(pipeFd[1]);
    s.out = pipeFd[0];
    return s;
}

// Reads the program's output into text until it holds marker or ms pass;
// true when it does.
inline bool ReadUntil(int fd, std::string& text, const std::string& marker, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (text.find(marker) == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Waits for the process (killing it after ms); its exit code, -1 when it
// did not exit by itself.
inline int WaitProgram(pid_t pid, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class SocatPair
{
public:
    explicit SocatPair(const std::string& dir) : a_(dir + "/a"), b_(dir + "/b")
    {
        std::string socat = FindProgram("socat");
        if (socat.empty())
            return;
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        spawned_ = SpawnProgram(socat, {"pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_},
                                null, null, null);
        close(null);
        for (int i = 0; i < 500; ++i) {
            struct stat st {
            };
            if (stat(a_.c_str(), &st) == 0 && stat(b_.c_str(), &st) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Held open, so that the far program's close is never the last one:
        // a pseudo-terminal hung up drops what is still on its way.
        holdB_ = open(b_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~SocatPair()
    {
        if (holdB_ >= 0)
            close(holdB_);
        if (spawned_.pid > 0) {
            kill(spawned_.pid, SIGTERM);
            WaitProgram(spawned_.pid, 5000);
        }
    }
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    bool Ok() const { return holdB_ >= 0; }
    const std::string& A() const { return a_; }
    const std::string& B() const { return b_; }

private:
    std::string a_, b_;
    Spawned spawned_;
    int holdB_ = -1;
};
