/*
 * Serves whole 512-byte blocks from a file descriptor or an in-memory vector. Open and SetMemory
 * first Remove the previous source, and the destructor closes the file.
 */
#include "simcardimage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SimCardImage::~SimCardImage()
{
    Remove();
}

std::string SimCardImage::Open(const std::string& path)
{
    Remove();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "Cannot open card image " + path + " -- " + strerror(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "Card image " + path + " is not a regular file";
    }
    fd_ = fd;
    size_ = static_cast<u64>(st.st_size);
    present_ = true;
    return "";
}

void SimCardImage::SetMemory(std::vector<u8> bytes)
{
    Remove();
    memory_ = std::move(bytes);
    size_ = memory_.size();
    present_ = true;
}

void SimCardImage::Remove()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    memory_.clear();
    size_ = 0;
    present_ = false;
}

bool SimCardImage::Read(u64 first, u32 count, u8* dst) const
{
    // Comparing count with Blocks() - first avoids overflow in first + count.
    if (!present_ || first > Blocks() || count > Blocks() - first)
        return false;
    u64 offset = first * SIM_BLOCK_SIZE;
    u64 want = static_cast<u64>(count) * SIM_BLOCK_SIZE;
    // The whole range is zero-filled and only the stored bytes are copied: a 1000-byte card has 2
    // blocks, and reading block 1 copies 488 bytes, leaving 24 zeros.
    u64 have = offset < size_ ? size_ - offset : 0;
    if (have > want)
        have = want;
    memset(dst, 0, want);
    if (!memory_.empty() || fd_ < 0) {
        if (have)
            memcpy(dst, memory_.data() + offset, have);
        return true;
    }
    u64 done = 0;
    while (done < have) {
        ssize_t n = pread(fd_, dst + done, have - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-length read, meaning the file ended early, fails rather than looping.
        if (n <= 0)
            return false;
        done += static_cast<u64>(n);
    }
    return true;
}
