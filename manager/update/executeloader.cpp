#include "executeloader.h"

#include "loadererrparser.h"
#include "oserror.h"
#include "zureport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

constexpr int kPollMs = 100;
// A loader that wrote its failure ends at once; one that does not is
// stopped after this long.
constexpr int kFailureGraceMs = 5000;
constexpr u32 kReadChunk = 4096;
// At most this much is read in one look, so the status keeps moving even
// under a flood of output.
constexpr u32 kRoundLimit = 1u << 20;

const char kGeneralError[] = "Error: General loader execution error";

zString SysText(int err)
{
    OsSetLastErrno(err);
    zString text;
    return ZuSysErrText(text, 0xFFFFFFFFu);
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

bool ValidDescriptor(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

std::string Name(const char* entry)
{
    const char* eq = strchr(entry, '=');
    return eq ? std::string(entry, static_cast<size_t>(eq - entry)) : std::string(entry);
}

// The manager's environment with the run's entries in place of those of the
// same name.
std::vector<std::string> Environment(const TLoaderRun& run)
{
    std::vector<std::string> names;
    for (const zString& e : run.env)
        names.push_back(Name(e.GetPtr()));
    std::vector<std::string> all;
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const std::string& n : names)
            replaced = replaced || Name(*e) == n;
        if (!replaced)
            all.emplace_back(*e);
    }
    for (const zString& e : run.env)
        all.emplace_back(e.GetPtr(), e.GetLen());
    return all;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> p;
    for (std::string& t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// Starts the child with errFd as its standard error; 0 or the errno.
int Spawn(const TLoaderRun& run, int errFd, bool stdinValid, bool stdoutValid, pid_t& pid)
{
    std::vector<std::string> args{std::string(run.program.GetPtr(), run.program.GetLen())};
    for (const zString& a : run.args)
        args.emplace_back(a.GetPtr(), a.GetLen());
    std::vector<std::string> env = Environment(run);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // errFd first: it may sit on 0 or 1 when the manager has none there.
    posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    if (stdinValid)
        posix_spawn_file_actions_adddup2(&fa, 0, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutValid)
        posix_spawn_file_actions_adddup2(&fa, 1, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    // The manager ignores SIGPIPE; the loader starts with every signal at
    // its default and none blocked, in a process group of its own, so the
    // manager's terminal does not reach it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    const int rc = posix_spawn(&pid, args[0].c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

// A descriptor that becomes readable when the child ends; -1 where the
// system has none (the loop then sleeps its period).
int ChildEndDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void WaitPeriod(int endFd)
{
    if (endFd < 0) {
        poll(nullptr, 0, kPollMs);
        return;
    }
    pollfd p{endFd, POLLIN, 0};
    poll(&p, 1, kPollMs);
}

// The child's exit code, or 0xFFFFFFFF for a child ended by a signal.
u32 ExitCode(int status)
{
    return WIFEXITED(status) ? static_cast<u32>(WEXITSTATUS(status)) : 0xFFFFFFFFu;
}

} // namespace

u32 ExecuteLoader(const zString& folder, const TLoaderRun& run, TUpdateView& view)
{
    const zString path = folder + kLoaderErrName;
    // Looked at first: the redirection file may take a free 0 or 1.
    const bool stdinValid = ValidDescriptor(0);
    const bool stdoutValid = ValidDescriptor(1);

    // Created anew: whatever had the name (a file of an earlier run, a link)
    // is replaced, never written through. When it cannot be removed, the
    // create below says why.
    unlink(path.GetPtr());
    Descriptor writer(
        open(path.GetPtr(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (writer.Get() < 0) {
        view.SetStatus("Error: Could not create stderr redirection file \"" + path +
                       "\": " + SysText(errno));
        return 0;
    }
    Descriptor reader(open(path.GetPtr(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int readerErr = errno;
    unlink(path.GetPtr());
    if (reader.Get() < 0) {
        view.SetStatus("Error: Could not re-open stderr redirection file \"" + path +
                       "\": " + SysText(readerErr));
        return 0;
    }

    pid_t pid = 0;
    const int spawnErr = Spawn(run, writer.Get(), stdinValid, stdoutValid, pid);
    if (spawnErr != 0) {
        view.SetStatus("Error: Cannot execute \"" + run.CommandLine() + "\": " + SysText(spawnErr));
        return 0;
    }
    Descriptor childEnd(ChildEndDescriptor(pid));

    TLoaderErrParser parser(run.pText, run.qText, run.lText);
    u64 offset = 0;
    u32 shownStatus = 0;
    u32 shownProgress = 0;
    auto look = [&](bool ended) {
        u8 buffer[kReadChunk];
        for (u32 taken = 0; taken < kRoundLimit || ended;) {
            const ssize_t got =
                pread(reader.Get(), buffer, sizeof buffer, static_cast<off_t>(offset));
            if (got <= 0)
                break;
            offset += static_cast<u64>(got);
            taken += static_cast<u32>(got);
            parser.Feed(buffer, static_cast<u32>(got));
        }
        if (ended)
            parser.Finish();
        if (parser.StatusRevision() != shownStatus) {
            shownStatus = parser.StatusRevision();
            view.SetStatus(parser.Status());
        }
        if (parser.ProgressRevision() != shownProgress) {
            shownProgress = parser.ProgressRevision();
            view.SetProgress(parser.Progress());
        }
    };

    int status = 0;
    bool failureSeen = false;
    auto failureAt = std::chrono::steady_clock::now();
    for (;;) {
        WaitPeriod(childEnd.Get());
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r < 0 && errno != EINTR) {
            const int err = errno;
            look(false);
            view.SetStatus("Error: Could not wait task \"" + run.CommandLine() + "\" termination " +
                           SysText(err));
            return 0;
        }
        if (r == pid) {
            look(true);
            break;
        }
        look(false);
        if (!parser.Failed())
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (!failureSeen) {
            failureSeen = true;
            failureAt = now;
        } else if (now - failureAt > std::chrono::milliseconds(kFailureGraceMs)) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            look(true);
            break;
        }
    }

    if (parser.Failed())
        return 0;
    if (ExitCode(status) != 0) {
        view.SetStatus(kGeneralError);
        return 0;
    }
    return 1;
}
