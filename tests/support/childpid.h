// A child process a test started: ended with SIGTERM if the test stops
// early, reaped either way.
#pragma once

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

struct ChildPid {
    ChildPid() = default;
    ChildPid(const ChildPid&) = delete;
    ChildPid& operator=(const ChildPid&) = delete;
    ~ChildPid()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // The wait status; -1 when the child could not be waited for.
    int Wait()
    {
        int status = -1;
        if (waitpid(pid, &status, 0) == pid)
            pid = -1;
        return status;
    }
    pid_t pid = -1;
};
