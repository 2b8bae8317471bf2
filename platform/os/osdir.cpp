/*
 * Lists folder entries and stats single paths into OsDirEntry records, deriving the attribute bits
 * from the mode and the name, and reports free space. Each entry is first stat'ed relative to the
 * open folder without following a link, then through the link, so a link reports its target's
 * details. A missing path is reported as error 2 or 3 depending on whether its containing folder
 * exists.
 */
#include "osdir.h"

#include "oserror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>

// Owns the DIR stream; OsCloseDir closes it and deletes the wrapper.
struct OsDir {
    DIR* dir;
};

namespace
{

bool isDots(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

void fill(OsDirEntry* entry, const char* name, const struct stat& st, bool link)
{
    snprintf(entry->name, sizeof entry->name, "%s", name);
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= OS_ATTR_DIRECTORY;
    else if (!S_ISREG(st.st_mode))
        a |= OS_ATTR_SYSTEM;
    // Read-only means no write bit for owner, group or others, whatever the caller's own rights
    // are.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        a |= OS_ATTR_READONLY;
    // ".profile" is hidden; "." and ".." are not.
    if (name[0] == '.' && !isDots(name))
        a |= OS_ATTR_HIDDEN;
    entry->attributes = a;
    entry->link = link;
    entry->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    entry->mtimeSeconds = st.st_mtim.tv_sec;
    entry->mtimeNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
}

// A link shows its target; a dangling one stays a link (a system entry).
bool statAt(int dirFd, const char* path, struct stat* st, bool* link)
{
    if (fstatat(dirFd, path, st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    *link = S_ISLNK(st->st_mode);
    if (*link) {
        struct stat target;
        if (fstatat(dirFd, path, &target, 0) == 0)
            *st = target;
    }
    return true;
}

const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Examples: "a/b/c" gives "a/b", "/x" gives "/", and "name" gives ".".
std::string folderOf(const char* path)
{
    const char* slash = strrchr(path, '/');
    if (!slash)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

void setMissing(const char* path)
{
    struct stat st;
    // A missing folder gives 3; an existing folder whose name is missing gives 2 through the file
    // table.
    std::string folder = folderOf(path);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        OsSetLastErrorText(OS_ERROR_PATH_NOT_FOUND, strerror(ENOENT));
    else
        OsSetLastErrno(ENOENT);
}

} // namespace

OsDir* OsOpenDir(const char* path)
{
    DIR* d = opendir(path);
    if (!d) {
        // The folder to list is itself missing: "path not found".
        if (errno == ENOENT)
            OsSetLastErrorText(OS_ERROR_PATH_NOT_FOUND, strerror(ENOENT));
        else
            OsSetLastErrno(errno);
        return nullptr;
    }
    return new OsDir{d};
}

bool OsReadDir(OsDir* dir, OsDirEntry* entry)
{
    for (;;) {
        // readdir returns null both at the end and on an error; only a changed errno tells the two
        // apart.
        errno = 0;
        dirent* e = readdir(dir->dir);
        if (!e) {
            if (errno != 0)
                OsSetLastErrno(errno);
            else
                OsSetLastError(OS_ERROR_NO_MORE_FILES);
            return false;
        }
        struct stat st;
        bool link = false;
        // An entry removed since the listing began is passed over.
        if (!statAt(dirfd(dir->dir), e->d_name, &st, &link)) {
            if (errno == ENOENT)
                continue;
            OsSetLastErrno(errno);
            return false;
        }
        fill(entry, e->d_name, st, link);
        return true;
    }
}

bool OsCloseDir(OsDir* dir)
{
    int rc = closedir(dir->dir);
    // The wrapper is freed even when closedir fails, so the handle must not be used again.
    int err = errno;
    delete dir;
    if (rc != 0) {
        OsSetLastErrno(err);
        return false;
    }
    return true;
}

bool OsStatEntry(const char* path, OsDirEntry* entry)
{
    struct stat st;
    bool link = false;
    if (!statAt(AT_FDCWD, path, &st, &link)) {
        if (errno == ENOENT)
            setMissing(path);
        else
            OsSetLastErrno(errno);
        return false;
    }
    fill(entry, baseName(path), st, link);
    return true;
}

bool OsDiskFreeSpace(const char* path, uint64_t* freeBytes, uint64_t* totalBytes)
{
    struct stat st;
    // A path that is not an existing folder, even a missing file, is replaced by its folder:
    // "/data/new.txt" queries "/data".
    std::string folder = stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? path : folderOf(path);
    struct statvfs vfs;
    // The free count uses f_bavail, the blocks usable by unprivileged callers, and the total uses
    // f_blocks; both are multiplied by f_frsize.
    if (statvfs(folder.c_str(), &vfs) != 0) {
        if (errno == ENOENT)
            OsSetLastErrorText(OS_ERROR_PATH_NOT_FOUND, strerror(ENOENT));
        else
            OsSetLastErrno(errno);
        return false;
    }
    *freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    *totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    return true;
}
