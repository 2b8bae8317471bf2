// Files for the library's file class: open with a disposition and share
// rules, positioned reads and writes, flush, size, directories and file
// times. Every failure sets the last error (oserror.h) from the errno behind
// it.
#pragma once

#include "osclock.h"

#include <cstdint>

constexpr uint32_t OS_ACCESS_READ = 0x1;
constexpr uint32_t OS_ACCESS_WRITE = 0x2;

enum OsDisposition : uint32_t {
    OS_CREATE_NEW = 1,        // fails with 80 when the file exists
    OS_CREATE_ALWAYS = 2,     // an existing file is emptied
    OS_OPEN_EXISTING = 3,     // fails with 2 (or 3 for a missing folder)
    OS_OPEN_ALWAYS = 4,       // created when missing
    OS_TRUNCATE_EXISTING = 5, // existing file, emptied
};

constexpr uint32_t OS_HINT_SEQUENTIAL = 0;
constexpr uint32_t OS_HINT_RANDOM = 1;

// Opens path with O_CLOEXEC. Sharing allows readers beside readers only: a
// descriptor with write access holds an exclusive flock, any other a shared
// one, and a lock that cannot be had is the sharing violation (32). The
// lock is taken before a file is emptied, so a refused open never
// truncates someone else's file. Returns the descriptor, or -1.
int OsOpenFile(const char* path, uint32_t access, OsDisposition disposition, uint32_t hint);
bool OsCloseFile(int fd);
// Reads or writes at an offset, retrying interrupted and partial transfers
// until count bytes moved, the file ended (read) or an error came. *done
// holds the bytes moved, also on failure.
bool OsReadAt(int fd, void* buf, uint32_t count, uint64_t offset, uint32_t* done);
bool OsWriteAt(int fd, const void* buf, uint32_t count, uint64_t offset, uint32_t* done);
bool OsFileSize(int fd, uint64_t* size);
bool OsFlushFile(int fd);
bool OsDeleteFile(const char* path);

// Creates one folder; an existing one is the error 183.
bool OsCreateDirectory(const char* path);

// Last-write time of an open file, seconds and nanoseconds since the epoch.
bool OsGetFileTime(int fd, int64_t* seconds, uint32_t* nanoseconds);
// Sets the last-access and last-write times (Linux keeps no settable
// creation time).
bool OsSetFileTime(int fd, int64_t seconds, uint32_t nanoseconds);

// Local time of a time stamp.
bool OsTimeToLocal(int64_t seconds, uint32_t nanoseconds, OsLocalTime* local);
// 87 unless every field is in range (the weekday is not read).
bool OsCheckLocalTime(const OsLocalTime* local);
// Time stamp of a local time; 87 for a local time that cannot be
// represented.
bool OsLocalToTime(const OsLocalTime* local, int64_t* seconds, uint32_t* nanoseconds);
