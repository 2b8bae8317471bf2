/*
 * Stages driver files into a store folder. The source is read whole and compared byte for byte
 * with each oemN.inf there. When none matches, it is written to a temporary file, synced, and
 * hard-linked to the lowest free oemN.inf. Helpers keep errno from the failing call for Fail, and
 * Give copies a result path out when the caller gave a buffer.
 */
#include "ossetup.h"

#include "oserror.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

bool Fail(int err)
{
    OsSetLastErrno(err);
    return false;
}

// Only regular files are read: a directory gives EISDIR, any other kind EINVAL. errno is restored
// after close so callers can pass it to Fail. bytes is appended to, not cleared.
bool ReadAll(const char* path, std::vector<char>& bytes)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    if (err != 0) {
        close(fd);
        errno = err;
        return false;
    }
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fd);
    return true;
}

bool WriteAll(int fd, const std::vector<char>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, as does any error but EINTR.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Every missing folder on the way, from the top down.
bool MakeFolders(const std::string& folder)
{
    // Each '/' after the first character, and the string end, mark a prefix: "/a/b" makes "/a"
    // then "/a/b". Starting at 1 skips the empty prefix of an absolute path, and an existing
    // folder (EEXIST) is passed over.
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/')
            continue;
        std::string prefix = folder.substr(0, i);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool IsStagedName(const char* name)
{
    unsigned n;
    char tail[8];
    // "oem12.inf" gives 12 and ".inf", so true. "oem.inf" fails at %u, and "oem1.inf.bak" leaves
    // ".inf.ba" in tail, so both are false.
    return sscanf(name, "oem%u%7s", &n, tail) == 2 && strcmp(tail, ".inf") == 0;
}

bool Give(const std::string& path, char* buf, size_t size)
{
    // A null buf means the caller wants no path, so the call succeeds; otherwise the path and its
    // terminator must fit.
    if (!buf)
        return true;
    if (path.size() + 1 > size) {
        OsSetLastError(OS_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

bool OsDriverStoreFolder(char* buf, size_t size)
{
    std::string folder;
    if (const char* store = getenv(kOsDriverStoreVariable); store && *store) {
        folder = store;
    } else if (const char* data = getenv("XDG_DATA_HOME"); data && *data == '/') {
        folder = std::string(data) + "/kdr/driverstore";
    } else if (const char* home = getenv("HOME"); home && *home == '/') {
        folder = std::string(home) + "/.local/share/kdr/driverstore";
    } else {
        OsSetLastError(OS_ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Trailing slashes are trimmed, but a lone "/" stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return Give(folder, buf, size);
}

bool OsStageDriverFile(const char* sourcePath, char* stagedName, size_t size)
{
    std::vector<char> bytes;
    if (!ReadAll(sourcePath, bytes))
        return Fail(errno);
    char store[4096];
    if (!OsDriverStoreFolder(store, sizeof store))
        return false;
    if (!MakeFolders(store))
        return Fail(errno);

    // A file staged before with the same bytes is this one.
    if (DIR* dir = opendir(store)) {
        while (dirent* entry = readdir(dir)) {
            if (!IsStagedName(entry->d_name))
                continue;
            std::string path = std::string(store) + "/" + entry->d_name;
            std::vector<char> staged;
            if (ReadAll(path.c_str(), staged) && staged == bytes) {
                closedir(dir);
                return Give(path, stagedName, size);
            }
        }
        closedir(dir);
    } else {
        return Fail(errno);
    }

    // Written whole under a temporary name, then linked to the first free
    // oemN.inf, so no reader ever sees half a file and no two stagers take
    // the same number.
    std::string temp = std::string(store) + "/.staging.XXXXXX";
    // mkostemp fills in the X's in place; the leading dot keeps the temporary name from ever
    // matching IsStagedName.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Fail(errno);
    bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    // errno is taken right after the write and sync, before fchmod and close can change it.
    int err = errno;
    // mkostemp creates the file readable by its owner only; 0644 lets others read the staged copy.
    fchmod(fd, 0644);
    close(fd);
    if (!written) {
        unlink(temp.c_str());
        return Fail(err ? err : EIO);
    }
    for (unsigned n = 0;; ++n) {
        std::string path = std::string(store) + "/oem" + std::to_string(n) + ".inf";
        // link fails with EEXIST when the name is taken, so the loop moves on: with oem0.inf and
        // oem1.inf present it lands on oem2.inf. The temporary name is then removed, leaving only
        // the oemN.inf link.
        if (link(temp.c_str(), path.c_str()) == 0) {
            unlink(temp.c_str());
            return Give(path, stagedName, size);
        }
        if (errno != EEXIST) {
            err = errno;
            unlink(temp.c_str());
            return Fail(err);
        }
    }
}
