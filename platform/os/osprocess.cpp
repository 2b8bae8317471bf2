/*
 * Answers process-level questions from /proc and libc: the program's own path, the command line,
 * the current directory and a lexical full path. It also writes to the standard descriptors and
 * ends the process. OsCommandLine reads /proc/self/cmdline once, splits it at NULs and joins the
 * pieces with OsJoinArguments, caching the result under lineMutex; a text set by OsSetCommandLine
 * takes precedence over the cache. Failures set the last error, from errno or from a fixed code,
 * and return 0 or false.
 */
#include "osprocess.h"

#include "oserror.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Guards both cached lines; processLine is filled on first use and never freed, so the pointers
// OsCommandLine returns stay valid.
std::mutex lineMutex;
std::string* testLine = nullptr;
std::string* processLine = nullptr;

// The kernel stores the arguments as NUL-terminated strings back to back, so ls\0-l\0a b\0 splits
// into ls, -l and a b and is joined as ls -l "a b". An unreadable file gives an empty line.
std::string readProcessCommandLine()
{
    std::string raw;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            raw.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }
    std::vector<const char*> args;
    size_t start = 0;
    while (start < raw.size()) {
        args.push_back(raw.c_str() + start);
        // Each piece ends at its NUL, and raw.c_str() supplies a terminator, so the last piece
        // stays bounded.
        start += strlen(raw.c_str() + start) + 1;
    }
    // The first call only measures, with a null buffer; the second fills the string, and its
    // terminator lands on the string's own closing NUL.
    size_t need = OsJoinArguments(static_cast<int>(args.size()), args.data(), nullptr, 0);
    std::string line(need, '\0');
    OsJoinArguments(static_cast<int>(args.size()), args.data(), line.data(), need + 1);
    return line;
}

} // namespace

size_t OsModuleFileName(char* buf, size_t size)
{
    if (size == 0) {
        OsSetLastError(OS_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // readlink writes no terminator, so one byte is held back for it; a longer path is cut to size
    // - 1 bytes.
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    if (n < 0) {
        OsSetLastErrno(errno);
        buf[0] = 0;
        return 0;
    }
    buf[n] = 0;
    return static_cast<size_t>(n);
}

size_t OsJoinArguments(int argc, const char* const* argv, char* buf, size_t size)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i] ? argv[i] : "";
        if (i > 0)
            line += ' ';
        // Only empty arguments and those with a space are quoted; tabs and embedded quotes are
        // copied unchanged.
        bool quote = *a == 0 || strchr(a, ' ') != nullptr;
        if (quote)
            line += '"';
        line += a;
        if (quote)
            line += '"';
    }
    if (buf && size > 0) {
        // Example: a 10-byte line into size 4 copies 3 bytes plus the NUL but still returns 10,
        // which lets the caller see the cut and retry with more room.
        size_t n = line.size() < size - 1 ? line.size() : size - 1;
        memcpy(buf, line.data(), n);
        buf[n] = 0;
    }
    return line.size();
}

const char* OsCommandLine()
{
    std::lock_guard<std::mutex> lock(lineMutex);
    if (testLine)
        return testLine->c_str();
    if (!processLine)
        processLine = new std::string(readProcessCommandLine());
    return processLine->c_str();
}

void OsSetCommandLine(const char* line)
{
    std::lock_guard<std::mutex> lock(lineMutex);
    // The old text is kept: a caller may still hold it.
    testLine = line ? new std::string(line) : nullptr;
}

void OsExitProcess(uint32_t code)
{
    fflush(nullptr);
    // _exit skips atexit handlers and static destructors, so the fflush is what gets buffered
    // stream output out.
    _exit(static_cast<int>(code));
}

bool OsStdErrIsConsole()
{
    return isatty(2) == 1;
}

bool OsWriteStd(uint32_t code, const void* buf, uint32_t count, uint32_t* written)
{
    *written = 0;
    if (code < 1 || code > 3) {
        OsSetLastError(OS_ERROR_INVALID_HANDLE);
        return false;
    }
    // Codes 1 to 3 map onto descriptors 0 to 2.
    int fd = static_cast<int>(code) - 1;
    const char* p = static_cast<const char*>(buf);
    // Partial writes resume from *written, so after a failure it tells how much already went out.
    while (*written < count) {
        ssize_t n = write(fd, p + *written, count - *written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            OsSetLastErrno(errno);
            return false;
        }
        *written += static_cast<uint32_t>(n);
    }
    return true;
}

void OsIgnoreSigpipe()
{
    signal(SIGPIPE, SIG_IGN);
}

size_t OsCurrentDirectory(char* buf, size_t size)
{
    if (!getcwd(buf, size)) {
        // getcwd reports a buffer that is too small as ERANGE, which is passed on as ENAMETOOLONG.
        OsSetLastErrno(errno == ERANGE ? ENAMETOOLONG : errno);
        if (size)
            buf[0] = 0;
        return 0;
    }
    return strlen(buf);
}

size_t OsFullPathName(const char* name, char* buf, size_t size)
{
    std::string in(name ? name : "");
    for (char& c : in)
        if (c == '\\')
            c = '/';
    if (in.empty()) {
        OsSetLastError(OS_ERROR_INVALID_NAME);
        return 0;
    }
    std::string path;
    // Example: a\..\b/ with /home/u as the current directory becomes /home/u/a/../b/ and folds to
    // /home/u/b/.
    if (in[0] != '/') {
        std::vector<char> cwd(4096);
        if (!getcwd(cwd.data(), cwd.size())) {
            OsSetLastErrno(errno);
            return 0;
        }
        path = cwd.data();
        path += '/';
    }
    path += in;
    bool trailing = path.size() > 1 && path.back() == '/';

    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string piece = path.substr(i, j - i);
        if (piece.empty() || piece == ".") {
        } else if (piece == "..") {
            // A ".." at the root is dropped instead of rising above it.
            if (!parts.empty())
                parts.pop_back();
        } else {
            parts.push_back(piece);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    // A path that folds to nothing, such as /.., is the root, which gets no second slash.
    if (out.empty())
        out = "/";
    else if (trailing)
        out += '/';
    // The terminator has to fit as well, so size must exceed the length.
    if (out.size() + 1 > size) {
        OsSetLastError(OS_ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    memcpy(buf, out.c_str(), out.size() + 1);
    return out.size();
}
