// Folder listing, the attributes the library tests, and free space. The
// attributes stand in for the Windows bits: hidden is a name with a leading
// dot, read-only a file without any write permission bit, system anything
// that is neither a regular file nor a folder.
#pragma once

#include <cstdint>

constexpr uint32_t OS_ATTR_READONLY = 0x1;
constexpr uint32_t OS_ATTR_HIDDEN = 0x2;
constexpr uint32_t OS_ATTR_SYSTEM = 0x4;
constexpr uint32_t OS_ATTR_DIRECTORY = 0x10;

struct OsDirEntry {
    char name[256];
    uint32_t attributes;
    bool link; // a symbolic link (attributes are those of its target)
    uint64_t size;
    int64_t mtimeSeconds; // last write
    uint32_t mtimeNanoseconds;
};

struct OsDir;

// Opens a folder for listing; a missing folder is the error 3.
OsDir* OsOpenDir(const char* path);
// The next entry, "." and ".." included. false at the end (last error 18)
// or on an error.
bool OsReadDir(OsDir* dir, OsDirEntry* entry);
bool OsCloseDir(OsDir* dir);

// The entry of one exact name; a missing name is 2, a missing folder 3.
bool OsStatEntry(const char* path, OsDirEntry* entry);

// Bytes free for the caller and in total on the file system that holds the
// folder of path (path itself when it is a folder).
bool OsDiskFreeSpace(const char* path, uint64_t* freeBytes, uint64_t* totalBytes);
