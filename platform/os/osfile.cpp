/*
 * Opens, reads, writes and stamps files through descriptors, and converts file times to and from
 * local calendar fields. Opening maps an access mask and a disposition to open flags, then refuses
 * folders and takes a whole-file flock: exclusive for writers, shared for readers. Only after the
 * lock is held does it empty the file, so a file held elsewhere is never truncated. Every failure
 * records a Windows-style last error, with a missing name split into error 2 or 3 by checking the
 * containing folder.
 */
#include "osfile.h"

#include "oserror.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A missing name is "file not found" when its folder exists and "path not
// found" when the folder itself is missing, as the library tells them apart.
void setNotFound(const char* path, bool creating)
{
    // With O_CREAT the name itself is created, so ENOENT there can only mean a missing folder.
    bool folderMissing = creating;
    if (!creating) {
        std::string folder(path);
        size_t slash = folder.find_last_of('/');
        // "a/b" checks "a", "/b" checks "/", and "b" checks ".".
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        struct stat st;
        folderMissing = stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    }
    if (folderMissing)
        OsSetLastErrorText(OS_ERROR_PATH_NOT_FOUND, strerror(ENOENT));
    else
        OsSetLastErrno(ENOENT);
}

// The caller passes errno before close runs, so close cannot replace it.
void failClosing(int fd, int err)
{
    close(fd);
    OsSetLastErrno(err);
}

} // namespace

int OsOpenFile(const char* path, uint32_t access, OsDisposition disposition, uint32_t hint)
{
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Write alone is write-only, write with read is read-write, and anything else is read-only.
    if ((access & OS_ACCESS_WRITE) != 0)
        flags |= (access & OS_ACCESS_READ) != 0 ? O_RDWR : O_WRONLY;
    else
        flags |= O_RDONLY;
    bool creating = false;
    bool emptying = false;
    switch (disposition) {
    case OS_CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        creating = true;
        break;
    case OS_CREATE_ALWAYS:
        flags |= O_CREAT;
        creating = emptying = true;
        break;
    case OS_OPEN_EXISTING:
        break;
    // Opens or creates, but keeps the contents, unlike OS_CREATE_ALWAYS.
    case OS_OPEN_ALWAYS:
        flags |= O_CREAT;
        creating = true;
        break;
    case OS_TRUNCATE_EXISTING:
        emptying = true;
        break;
    default:
        OsSetLastError(OS_ERROR_INVALID_PARAMETER);
        return -1;
    }
    int fd;
    // Retried while a signal interrupts it; 0666 is still reduced by the umask.
    do
        fd = open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT)
            setNotFound(path, creating);
        else
            OsSetLastErrno(errno);
        return -1;
    }
    // Non-blocking only for the open itself (a FIFO must not hang it).
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        failClosing(fd, errno);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder fails as EISDIR, which the file table turns into 5.
        failClosing(fd, EISDIR);
        return -1;
    }
    int lock = (access & OS_ACCESS_WRITE) != 0 ? LOCK_EX : LOCK_SH;
    int rc;
    // LOCK_NB makes a held lock fail at once: two readers can share the file, but a writer that
    // opens it while a reader holds it gets 32.
    do
        rc = flock(fd, lock | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        close(fd);
        // Someone else holds the file: the sharing violation, in its own
        // words rather than those of EWOULDBLOCK.
        if (err == EWOULDBLOCK)
            OsSetLastError(OS_ERROR_SHARING_VIOLATION);
        else
            OsSetLastErrno(err);
        return -1;
    }
    // Emptying waits until the lock is held, and skips the call when the file is already empty.
    if (emptying && st.st_size != 0 && ftruncate(fd, 0) != 0) {
        failClosing(fd, errno);
        return -1;
    }
    // Any hint other than OS_HINT_RANDOM advises sequential access.
    posix_fadvise(fd, 0, 0, hint == OS_HINT_RANDOM ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
    return fd;
}

bool OsCloseFile(int fd)
{
    // Linux releases the descriptor even when close reports an error, so
    // it is never retried.
    if (close(fd) != 0 && errno != EINTR) {
        OsSetLastErrno(errno);
        return false;
    }
    return true;
}

bool OsReadAt(int fd, void* buf, uint32_t count, uint64_t offset, uint32_t* done)
{
    uint32_t got = 0;
    // Short reads are continued. An n of 0 is the end of the file, so reading 100 bytes where only
    // 60 remain returns true with done set to 60.
    while (got < count) {
        ssize_t n =
            pread(fd, static_cast<char*>(buf) + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // On an error, done still reports the bytes read before it.
            int err = errno;
            *done = got;
            OsSetLastErrno(err);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    *done = got;
    return true;
}

bool OsWriteAt(int fd, const void* buf, uint32_t count, uint64_t offset, uint32_t* done)
{
    uint32_t put = 0;
    // Short writes are continued at the advanced offset; on an error, done reports what was
    // already written.
    while (put < count) {
        ssize_t n = pwrite(fd, static_cast<const char*>(buf) + put, count - put,
                           static_cast<off_t>(offset + put));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            *done = put;
            OsSetLastErrno(err);
            return false;
        }
        if (n == 0)
            break;
        put += static_cast<uint32_t>(n);
    }
    *done = put;
    return true;
}

bool OsFileSize(int fd, uint64_t* size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        OsSetLastErrno(errno);
        return false;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool OsFlushFile(int fd)
{
    if (fsync(fd) != 0) {
        // Devices and pipes have nothing to write back.
        if (errno == EINVAL || errno == EROFS)
            return true;
        OsSetLastErrno(errno);
        return false;
    }
    return true;
}

bool OsDeleteFile(const char* path)
{
    if (unlink(path) != 0) {
        if (errno == ENOENT)
            setNotFound(path, false);
        else
            OsSetLastErrno(errno);
        return false;
    }
    return true;
}

bool OsCreateDirectory(const char* path)
{
    if (mkdir(path, 0777) == 0)
        return true;
    // An existing name gives 183, not the file table's 80, and ENOENT always means a missing
    // parent folder (3).
    if (errno == EEXIST)
        OsSetLastError(OS_ERROR_ALREADY_EXISTS);
    else if (errno == ENOENT)
        setNotFound(path, true);
    else
        OsSetLastErrno(errno);
    return false;
}

bool OsGetFileTime(int fd, int64_t* seconds, uint32_t* nanoseconds)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        OsSetLastErrno(errno);
        return false;
    }
    *seconds = st.st_mtim.tv_sec;
    *nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return true;
}

bool OsSetFileTime(int fd, int64_t seconds, uint32_t nanoseconds)
{
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = static_cast<long>(nanoseconds);
    // Access and modification times get the same value.
    times[1] = times[0];
    if (futimens(fd, times) != 0) {
        OsSetLastErrno(errno);
        return false;
    }
    return true;
}

bool OsTimeToLocal(int64_t seconds, uint32_t nanoseconds, OsLocalTime* local)
{
    time_t t = static_cast<time_t>(seconds);
    tm parts;
    if (!localtime_r(&t, &parts)) {
        // localtime_r need not set errno. In that case EOVERFLOW is used, which is absent from the
        // file table and so yields 1.
        OsSetLastErrno(errno != 0 ? errno : EOVERFLOW);
        return false;
    }
    local->year = static_cast<uint32_t>(parts.tm_year + 1900);
    local->month = static_cast<uint32_t>(parts.tm_mon + 1);
    local->day = static_cast<uint32_t>(parts.tm_mday);
    local->dayOfWeek = static_cast<uint32_t>(parts.tm_wday);
    local->hour = static_cast<uint32_t>(parts.tm_hour);
    local->minute = static_cast<uint32_t>(parts.tm_min);
    local->second = static_cast<uint32_t>(parts.tm_sec);
    // Nanoseconds are truncated: 999999999 gives 999.
    local->milliseconds = nanoseconds / 1000000u;
    return true;
}

bool OsCheckLocalTime(const OsLocalTime* t)
{
    static const uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // dayOfWeek is not checked, and a second of 60 is refused.
    bool ok = t->year >= 1601 && t->year <= 30827 && t->month >= 1 && t->month <= 12 &&
              t->hour < 24 && t->minute < 60 && t->second < 60 && t->milliseconds < 1000;
    if (ok) {
        // 1900 is not a leap year but 2000 is, so 29 February 1900 fails with 87.
        bool leap = (t->year % 4 == 0 && t->year % 100 != 0) || t->year % 400 == 0;
        uint32_t last = days[t->month - 1] + (t->month == 2 && leap ? 1 : 0);
        ok = t->day >= 1 && t->day <= last;
    }
    if (!ok)
        OsSetLastError(OS_ERROR_INVALID_PARAMETER);
    return ok;
}

bool OsLocalToTime(const OsLocalTime* t, int64_t* seconds, uint32_t* nanoseconds)
{
    tm parts{};
    parts.tm_year = static_cast<int>(t->year) - 1900;
    parts.tm_mon = static_cast<int>(t->month) - 1;
    parts.tm_mday = static_cast<int>(t->day);
    parts.tm_hour = static_cast<int>(t->hour);
    parts.tm_min = static_cast<int>(t->minute);
    parts.tm_sec = static_cast<int>(t->second);
    // -1 lets mktime decide whether daylight time applies on that date.
    parts.tm_isdst = -1;
    parts.tm_wday = -1; // mktime sets it on success; -1 is also a valid result
    // mktime normalises out-of-range fields, so 32 January becomes 1 February; only
    // OsCheckLocalTime refuses such input.
    time_t result = mktime(&parts);
    // mktime writes tm_wday only on success, so a value still at -1 marks a failure even when the
    // time itself is -1.
    if (parts.tm_wday < 0) {
        OsSetLastError(OS_ERROR_INVALID_PARAMETER);
        return false;
    }
    *seconds = result;
    *nanoseconds = (t->milliseconds % 1000u) * 1000000u;
    return true;
}
