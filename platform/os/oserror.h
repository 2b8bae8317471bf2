// Windows-style error numbers for the library, translated from errno at the
// system-call boundary. The text of an error always comes from strerror of the
// errno that caused it, so a message names what really happened.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    OS_ERROR_SUCCESS = 0,
    OS_ERROR_INVALID_FUNCTION = 1,
    OS_ERROR_FILE_NOT_FOUND = 2,
    OS_ERROR_PATH_NOT_FOUND = 3,
    OS_ERROR_TOO_MANY_OPEN_FILES = 4,
    OS_ERROR_ACCESS_DENIED = 5,
    OS_ERROR_INVALID_HANDLE = 6,
    OS_ERROR_NOT_ENOUGH_MEMORY = 8,
    OS_ERROR_INVALID_ACCESS = 12,
    OS_ERROR_NO_MORE_FILES = 18,
    OS_ERROR_WRITE_PROTECT = 19,
    OS_ERROR_NOT_READY = 21,
    OS_ERROR_SHARING_VIOLATION = 32,
    OS_ERROR_LOCK_VIOLATION = 33,
    OS_ERROR_HANDLE_EOF = 38,
    OS_ERROR_NOT_SUPPORTED = 50,
    OS_ERROR_FILE_EXISTS = 80,
    OS_ERROR_INVALID_PARAMETER = 87,
    OS_ERROR_BROKEN_PIPE = 109,
    OS_ERROR_DISK_FULL = 112,
    OS_ERROR_INSUFFICIENT_BUFFER = 122,
    OS_ERROR_INVALID_NAME = 123,
    OS_ERROR_DIR_NOT_EMPTY = 145,
    OS_ERROR_BUSY = 170,
    OS_ERROR_ALREADY_EXISTS = 183,
    OS_ERROR_FILENAME_EXCED_RANGE = 206,
    OS_ERROR_OPERATION_ABORTED = 995,
    OS_ERROR_IO_DEVICE = 1117,
    OS_ERROR_DEVICE_NOT_CONNECTED = 1167,
    OS_ERROR_TIMEOUT = 1460,

    OS_WSAEINTR = 10004,
    OS_WSAEBADF = 10009,
    OS_WSAEACCES = 10013,
    OS_WSAEFAULT = 10014,
    OS_WSAEINVAL = 10022,
    OS_WSAEMFILE = 10024,
    OS_WSAEWOULDBLOCK = 10035,
    OS_WSAEINPROGRESS = 10036,
    OS_WSAEALREADY = 10037,
    OS_WSAENOTSOCK = 10038,
    OS_WSAEDESTADDRREQ = 10039,
    OS_WSAEMSGSIZE = 10040,
    OS_WSAEPROTOTYPE = 10041,
    OS_WSAENOPROTOOPT = 10042,
    OS_WSAEPROTONOSUPPORT = 10043,
    OS_WSAESOCKTNOSUPPORT = 10044,
    OS_WSAEOPNOTSUPP = 10045,
    OS_WSAEPFNOSUPPORT = 10046,
    OS_WSAEAFNOSUPPORT = 10047,
    OS_WSAEADDRINUSE = 10048,
    OS_WSAEADDRNOTAVAIL = 10049,
    OS_WSAENETDOWN = 10050,
    OS_WSAENETUNREACH = 10051,
    OS_WSAENETRESET = 10052,
    OS_WSAECONNABORTED = 10053,
    OS_WSAECONNRESET = 10054,
    OS_WSAENOBUFS = 10055,
    OS_WSAEISCONN = 10056,
    OS_WSAENOTCONN = 10057,
    OS_WSAESHUTDOWN = 10058,
    OS_WSAETIMEDOUT = 10060,
    OS_WSAECONNREFUSED = 10061,
    OS_WSAENAMETOOLONG = 10063,
    OS_WSAEHOSTDOWN = 10064,
    OS_WSAEHOSTUNREACH = 10065,
    OS_WSASYSNOTREADY = 10091,
    OS_WSANOTINITIALISED = 10093,
    OS_WSAHOST_NOT_FOUND = 11001,
    OS_WSATRY_AGAIN = 11002,
    OS_WSANO_RECOVERY = 11003,
    OS_WSANO_DATA = 11004,
};

// The Windows-style number for an errno of a file or device call.
uint32_t OsErrorFromErrno(int err);
// The Windows-style number for an errno of a socket call (the WSA range).
uint32_t OsSocketErrorFromErrno(int err);

// The calling thread's last error, as GetLastError would give it.
uint32_t OsGetLastError();
// Sets the last error to a code with no errno behind it.
void OsSetLastError(uint32_t code);
// Sets the last error from errno (the file table, or the socket table).
void OsSetLastErrno(int err, bool socket = false);
// Sets the last error to a code whose text is given (name look-ups).
void OsSetLastErrorText(uint32_t code, const char* text);

// Writes the text of an error code into buf (always terminated). Returns
// false when no text is known for the code.
bool OsErrorText(uint32_t code, char* buf, size_t size);
