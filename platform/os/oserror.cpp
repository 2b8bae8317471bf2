/*
 * Keeps each thread's last error as a Windows-style code plus, where known, the errno or text
 * behind it. It translates errno values through two tables, one for file calls and one for socket
 * calls. Setting an error always replaces all three fields. When asked about the thread's current
 * code, OsErrorText prefers the stored errno or text. Otherwise it falls back to fixed texts, then
 * to strerror of an errno found by searching the tables in reverse.
 */
#include "oserror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

struct LastError {
    uint32_t code = 0;
    int err = 0;          // errno behind the code, 0 when none
    char text[128] = {0}; // explicit text, used when err is 0
};

// Thread-local, so an error set on one thread never changes another thread's last error or its
// text.
thread_local LastError lastError;

struct Map {
    int err;
    uint32_t code;
};

// Searched top to bottom, and reverse searches take the first row with a matching code, so row
// order decides the texts: 5 reads as EACCES and 995 as ECANCELED, not EINTR.
const Map fileMap[] = {
    {ENOENT, OS_ERROR_FILE_NOT_FOUND},
    {ENOTDIR, OS_ERROR_PATH_NOT_FOUND},
    {EMFILE, OS_ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, OS_ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, OS_ERROR_ACCESS_DENIED},
    {EPERM, OS_ERROR_ACCESS_DENIED},
    {EISDIR, OS_ERROR_ACCESS_DENIED},
    {EBADF, OS_ERROR_INVALID_HANDLE},
    {ENOMEM, OS_ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, OS_ERROR_WRITE_PROTECT},
    {ENXIO, OS_ERROR_NOT_READY},
    {ENODEV, OS_ERROR_NOT_READY},
    {EWOULDBLOCK, OS_ERROR_SHARING_VIOLATION},
    {ENOTSUP, OS_ERROR_NOT_SUPPORTED},
    {EEXIST, OS_ERROR_FILE_EXISTS},
    {EINVAL, OS_ERROR_INVALID_PARAMETER},
    {EPIPE, OS_ERROR_BROKEN_PIPE},
    {ENOSPC, OS_ERROR_DISK_FULL},
    {EDQUOT, OS_ERROR_DISK_FULL},
    {ERANGE, OS_ERROR_INSUFFICIENT_BUFFER},
    {EILSEQ, OS_ERROR_INVALID_NAME},
    {ENOTEMPTY, OS_ERROR_DIR_NOT_EMPTY},
    {EBUSY, OS_ERROR_BUSY},
    {ENAMETOOLONG, OS_ERROR_FILENAME_EXCED_RANGE},
    {ECANCELED, OS_ERROR_OPERATION_ABORTED},
    {EIO, OS_ERROR_IO_DEVICE},
    {ENOTCONN, OS_ERROR_DEVICE_NOT_CONNECTED},
    {ETIMEDOUT, OS_ERROR_TIMEOUT},
    {EINTR, OS_ERROR_OPERATION_ABORTED},
};

// EPIPE is reported as a reset connection, and any errno missing here becomes 10022.
const Map socketMap[] = {
    {EINTR, OS_WSAEINTR},
    {EBADF, OS_WSAEBADF},
    {EACCES, OS_WSAEACCES},
    {EPERM, OS_WSAEACCES},
    {EFAULT, OS_WSAEFAULT},
    {EINVAL, OS_WSAEINVAL},
    {EMFILE, OS_WSAEMFILE},
    {ENFILE, OS_WSAEMFILE},
    {EWOULDBLOCK, OS_WSAEWOULDBLOCK},
    {EINPROGRESS, OS_WSAEINPROGRESS},
    {EALREADY, OS_WSAEALREADY},
    {ENOTSOCK, OS_WSAENOTSOCK},
    {EDESTADDRREQ, OS_WSAEDESTADDRREQ},
    {EMSGSIZE, OS_WSAEMSGSIZE},
    {EPROTOTYPE, OS_WSAEPROTOTYPE},
    {ENOPROTOOPT, OS_WSAENOPROTOOPT},
    {EPROTONOSUPPORT, OS_WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, OS_WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, OS_WSAEOPNOTSUPP},
    {EPFNOSUPPORT, OS_WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, OS_WSAEAFNOSUPPORT},
    {EADDRINUSE, OS_WSAEADDRINUSE},
    {EADDRNOTAVAIL, OS_WSAEADDRNOTAVAIL},
    {ENETDOWN, OS_WSAENETDOWN},
    {ENETUNREACH, OS_WSAENETUNREACH},
    {ENETRESET, OS_WSAENETRESET},
    {ECONNABORTED, OS_WSAECONNABORTED},
    {ECONNRESET, OS_WSAECONNRESET},
    {EPIPE, OS_WSAECONNRESET},
    {ENOBUFS, OS_WSAENOBUFS},
    {ENOMEM, OS_WSAENOBUFS},
    {EISCONN, OS_WSAEISCONN},
    {ENOTCONN, OS_WSAENOTCONN},
    {ESHUTDOWN, OS_WSAESHUTDOWN},
    {ETIMEDOUT, OS_WSAETIMEDOUT},
    {ECONNREFUSED, OS_WSAECONNREFUSED},
    {ENAMETOOLONG, OS_WSAENAMETOOLONG},
    {EHOSTDOWN, OS_WSAEHOSTDOWN},
    {EHOSTUNREACH, OS_WSAEHOSTUNREACH},
};

// Codes with no errno of their own, and codes whose errno would read wrong
// when the code comes without it: a channel time-out is 21 as well as a
// missing device (ENXIO), and must read as the former.
struct Text {
    uint32_t code;
    const char* text;
};

const Text ownTexts[] = {
    {OS_ERROR_INVALID_FUNCTION, "Incorrect function"},
    {OS_ERROR_INVALID_ACCESS, "The access code is invalid"},
    {OS_ERROR_NOT_READY, "The device is not ready"},
    {OS_ERROR_NO_MORE_FILES, "There are no more files"},
    {OS_ERROR_SHARING_VIOLATION,
     "The file is being used by another process and cannot be accessed"},
    {OS_ERROR_LOCK_VIOLATION, "Another process has locked a portion of the file"},
    {OS_ERROR_HANDLE_EOF, "Reached the end of the file"},
    {OS_ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists"},
    {OS_WSASYSNOTREADY, "The network subsystem is unavailable"},
    {OS_WSANOTINITIALISED, "The network layer has not been started"},
    {OS_WSAHOST_NOT_FOUND, "No such host is known"},
    {OS_WSATRY_AGAIN, "The name could not be resolved for now; try again"},
    {OS_WSANO_RECOVERY, "A non-recoverable error occurred during a name look-up"},
    {OS_WSANO_DATA, "The name is valid, but no address of the requested kind was found"},
};

// A linear search that returns the first row whose errno matches, else the fallback.
template <size_t N> uint32_t lookUp(const Map (&map)[N], int err, uint32_t fallback)
{
    for (const Map& m : map)
        if (m.err == err)
            return m.code;
    return fallback;
}

// errno whose strerror best describes a code that came without one.
int errnoOf(uint32_t code)
{
    // The file table is searched before the socket table, though no code appears in both.
    for (const Map& m : fileMap)
        if (m.code == code)
            return m.err;
    for (const Map& m : socketMap)
        if (m.code == code)
            return m.err;
    return 0;
}

void copyText(char* buf, size_t size, const char* text)
{
    // With size 0, buf is left untouched.
    if (size == 0)
        return;
    snprintf(buf, size, "%s", text);
}

} // namespace

uint32_t OsErrorFromErrno(int err)
{
    // An unlisted errno becomes 1.
    return lookUp(fileMap, err, OS_ERROR_INVALID_FUNCTION);
}

uint32_t OsSocketErrorFromErrno(int err)
{
    return lookUp(socketMap, err, OS_WSAEINVAL);
}

uint32_t OsGetLastError()
{
    return lastError.code;
}

void OsSetLastError(uint32_t code)
{
    lastError.code = code;
    // err and text are cleared so that OsErrorText cannot reuse the text of an earlier error.
    lastError.err = 0;
    lastError.text[0] = 0;
}

void OsSetLastErrno(int err, bool socket)
{
    // Example: ENXIO gives 21 with the file table, and its text is strerror(ENXIO).
    lastError.code = socket ? OsSocketErrorFromErrno(err) : OsErrorFromErrno(err);
    lastError.err = err;
    lastError.text[0] = 0;
}

void OsSetLastErrorText(uint32_t code, const char* text)
{
    lastError.code = code;
    lastError.err = 0;
    // A null text is kept as empty, so OsErrorText falls through to the fixed texts.
    copyText(lastError.text, sizeof lastError.text, text ? text : "");
}

bool OsErrorText(uint32_t code, char* buf, size_t size)
{
    // The stored errno or text applies only when the asked code is this thread's current nonzero
    // code; otherwise 21, for instance, reads as the fixed device-not-ready text.
    if (code == lastError.code && lastError.code != 0) {
        if (lastError.err != 0) {
            copyText(buf, size, strerror(lastError.err));
            return true;
        }
        if (lastError.text[0] != 0) {
            copyText(buf, size, lastError.text);
            return true;
        }
    }
    if (code == OS_ERROR_SUCCESS) {
        copyText(buf, size, "The operation completed successfully");
        return true;
    }
    // Fixed texts come before the errno fallback, so 32 reads as a sharing violation rather than
    // as the EWOULDBLOCK text.
    for (const Text& t : ownTexts)
        if (t.code == code) {
            copyText(buf, size, t.text);
            return true;
        }
    // Example: 2 has no fixed text, so it maps back to ENOENT and reads as its strerror. A code
    // found in no table returns false with buf untouched.
    int err = errnoOf(code);
    if (err == 0)
        return false;
    copyText(buf, size, strerror(err));
    return true;
}
