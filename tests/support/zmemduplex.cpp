/*
 * Keeps the in-memory channel's state under one mutex. Feed queues received blocks and wakes a
 * waiting reader, iTake hands out at most one block per slice, and Write records each block and
 * then runs the dump and answer hooks. Every operation is appended to the call list. An error
 * closes the channel and raises a fatal report unless quiet is set.
 */
#include "zmemduplex.h"

#include "zformat.h"
#include "zureport.h"

#include <chrono>
#include <cstring>

zMemDuplex::zMemDuplex()
{
    // Starts open so that the first Close, from the destructor or from an error, logs "Close" and
    // marks the channel closed.
    handleOpen = 1;
}

zMemDuplex::~zMemDuplex()
{
    Close();
}

void zMemDuplex::Feed(const void* bytes, u32 count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rx_.emplace_back(static_cast<const char*>(bytes), count);
    fed_.notify_all();
}

std::string zMemDuplex::Written()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tx_;
}

std::string zMemDuplex::TakeWritten()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string t;
    t.swap(tx_);
    return t;
}

std::vector<std::string> zMemDuplex::WriteBlocks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return txBlocks_;
}

std::vector<std::string> zMemDuplex::Calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

u32 zMemDuplex::PendingBlocks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<u32>(rx_.size());
}

void zMemDuplex::iCall(const std::string& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

void zMemDuplex::iError(const char* op, u32 code)
{
    // Code and text are filled only while iNoError() holds, so a later failure reports the earlier
    // text.
    if (iNoError()) {
        errCode = code;
        zString sys;
        ZuSysErrText(sys, code);
        zSprintf(errText, "Could not %s MEM -- %S", op, sys);
    }
    if (handleOpen)
        Close();
    if (!quiet)
        ZuFatal(errText);
}

u32 zMemDuplex::iTake(u8* bytes, u32 count, u32 waitMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // onIdle runs with the lock released, so it may call Feed, which takes the same mutex.
    if (rx_.empty() && onIdle) {
        lock.unlock();
        onIdle(*this);
        lock.lock();
    }
    // An empty slice blocks only in real-time mode with a non-zero wait, for up to waitMs until
    // Feed notifies; otherwise it returns 0 at once.
    if (rx_.empty() && realTime && waitMs)
        fed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !rx_.empty(); });
    if (rx_.empty())
        return 0;
    std::string& block = rx_.front();
    // A block larger than count is split: a 10-byte block taken with count 4 hands out 4 bytes and
    // leaves 6 at the front for the next slice.
    u32 n = block.size() < count ? static_cast<u32>(block.size()) : count;
    memcpy(bytes, block.data(), n);
    if (n == block.size())
        rx_.pop_front();
    else
        block.erase(0, n);
    return n;
}

u32 zMemDuplex::Read(void* buffer, u32 count, u32 mode, u32 ms)
{
    iCall("Read " + std::to_string(mode) + " " + std::to_string(ms));
    bool shortfall;
    u32 got = iReadLoop(buffer, count, mode, ms, &shortfall);
    // A shortfall from iReadLoop is raised as a timeout error, and the bytes already read are
    // still returned.
    if (shortfall)
        iError("(user timeout) read from the", ZU_DUPLEX_TIMEOUT);
    return got;
}

zDeviceRead zMemDuplex::iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got)
{
    // A set failRead fails every device look before any queued block is taken.
    if (failRead) {
        iError("read from the", failRead);
        return zDeviceRead::kFailed;
    }
    *got = iTake(bytes, room, wait);
    return zDeviceRead::kData;
}

u32 zMemDuplex::Write(const void* bytes, u32 count, u32 mode, u32 ms)
{
    iCall("Write " + std::to_string(count));
    (void)ms;
    if (failWrite) {
        iError("write to the", failWrite);
        return 0;
    }
    // writeRoom caps one Write: with 3 and count 8, 3 bytes are kept, and only a strict mode turns
    // that short write into a timeout error.
    u32 n = count < writeRoom ? count : writeRoom;
    std::string block(static_cast<const char*>(bytes), n);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tx_ += block;
        txBlocks_.push_back(block);
    }
    if (txDump)
        txDump(static_cast<const u8*>(bytes), n);
    // Runs after the lock is released, so the hook may Feed an answer.
    if (onWrite)
        onWrite(*this, block);
    if (n < count && iStrictMode(mode))
        iError("(user timeout) write to the", ZU_DUPLEX_TIMEOUT);
    return n;
}

zString zMemDuplex::GetDeviceName()
{
    return zString("MEM");
}

zString zMemDuplex::GetErrorName(u32 code)
{
    zString text;
    ZuSysErrText(text, code);
    return text;
}

u32 zMemDuplex::SetFc(u32 mode)
{
    iCall("SetFc " + std::to_string(mode));
    fcMode = mode;
    return 1;
}

u32 zMemDuplex::GetModemStatus()
{
    iCall("GetModemStatus");
    return modemStatus;
}

u32 zMemDuplex::DropDtr(u32 action)
{
    iCall("DropDtr " + std::to_string(action));
    return 1;
}

u32 zMemDuplex::DropRts(u32 action)
{
    iCall("DropRts " + std::to_string(action));
    return 1;
}

u32 zMemDuplex::DropBreak(u32 action)
{
    iCall("DropBreak " + std::to_string(action));
    return 1;
}

u32 zMemDuplex::Close()
{
    // Closing twice, or after an error has closed it, logs nothing and still returns 1.
    if (!handleOpen || closed)
        return 1;
    iCall("Close");
    closed = 1;
    handleOpen = 0;
    return 1;
}
