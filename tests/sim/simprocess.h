// The program KdrSim as a child process of a test: started from the folder of
// the deliverables with its output in a pipe, its resident size read while
// it runs, and its exit code and output once it ends.
#pragma once

#include "deliverables.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class SimProcess
{
public:
    explicit SimProcess(const std::vector<std::string>& args)
    {
        std::string path = DeliverablesDir() + "KdrSim";
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        // A sanitizer build keeps no freed memory aside, so that the resident
        // size shows what the program holds.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
                env.push_back(*e);
        env.push_back("ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0");
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~SimProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // Resident size in kB, 0 when it cannot be read.
    long ResidentKb() const
    {
        char name[64];
        snprintf(name, sizeof name, "/proc/%d/status", static_cast<int>(pid_));
        FILE* f = fopen(name, "r");
        if (!f)
            return 0;
        long kb = 0;
        char line[256];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "VmRSS: %ld", &kb) == 1)
                break;
        fclose(f);
        return kb;
    }

    // Reads what the program wrote so far (waiting up to ms for more).
    const std::string& Output(int ms = 0)
    {
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return output_;
            char b[4096];
            ssize_t n = read(out_, b, sizeof b);
            if (n <= 0)
                return output_;
            output_.append(b, static_cast<size_t>(n));
        }
    }

    // Ends the program with SIGTERM (the way to stop it), or waits for its
    // own end; its exit code, -1 when it did not exit by itself within 10 s.
    int Wait(bool stop)
    {
        if (pid_ <= 0)
            return -1;
        if (stop)
            kill(pid_, SIGTERM);
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 1000 && done == 0; i++) {
            Output(0);
            done = waitpid(pid_, &status, WNOHANG);
            if (done == 0)
                usleep(10000);
        }
        if (done != pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        pid_ = -1;
        Output(100);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};
