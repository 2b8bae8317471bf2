// Our remote COM port server (build/sim/KdrRmtCom) started for a test: the
// address it listens on, read from the first line it prints.
#pragma once

#include "childpid.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

// Starts program with args (after --port 0) in child. Returns
// "127.0.0.1:<port>", or "" when its first line within 5 s says something
// else; that line is in *printed.
inline std::string StartRmtComServer(const char* program, std::vector<std::string> args,
                                     ChildPid& child, std::string* printed)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "";
    args.insert(args.begin(), {program, "--port", "0"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&child.pid, program, &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (child.pid > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0 &&
           read(out[0], &c, 1) == 1)
        line += c;
    close(out[0]);
    *printed = line;
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0 || line.back() != '\n')
        return "";
    return "127.0.0.1:" + line.substr(prefix.size(), line.size() - prefix.size() - 1);
}
