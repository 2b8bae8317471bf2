// zMemDuplex: an in-memory zDuplex for tests of everything that stands on a
// channel. The test feeds received blocks; each look at the "device" (one
// slice of a read) hands out at most one block, so lines can be split across
// reads. Written bytes are collected, and a hook can answer them as a device
// would. Time is counted in slices, not spent, unless realTime is set, in
// which case an empty slice waits up to sliceTmo for a block to be fed from
// another thread.
#pragma once

#include "zduplex.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class zMemDuplex : public zDuplex
{
public:
    zMemDuplex();
    ~zMemDuplex() override;

    // Queues one received block (any thread).
    void Feed(const void* bytes, u32 count);
    void Feed(const std::string& bytes) { Feed(bytes.data(), static_cast<u32>(bytes.size())); }
    // Bytes written so far, as one string; Take also clears them.
    std::string Written();
    std::string TakeWritten();
    // The blocks as the channel's Write calls handed them over.
    std::vector<std::string> WriteBlocks();
    // The operations seen, in order: "Read <mode> <ms>", "Write <count>",
    // "SetFc <mode>", "DropDtr <action>", "GetModemStatus", "Close", ...
    std::vector<std::string> Calls();
    u32 PendingBlocks();

    // Runs (outside the channel's lock) after each Write with its bytes;
    // may Feed the device's answer.
    std::function<void(zMemDuplex&, const std::string&)> onWrite;
    // Runs when a slice finds nothing to hand out; may Feed.
    std::function<void(zMemDuplex&)> onIdle;

    // Faults: a non-zero code makes every later Read or Write fail with it
    // ("read from the", "write to the").
    u32 failRead = 0;
    u32 failWrite = 0;
    // Bytes one Write may take (short writes).
    u32 writeRoom = 0xFFFFFFFFu;
    u32 modemStatus = 0x30;
    bool realTime = false;

    u32 Read(void* buffer, u32 count, u32 mode, u32 ms) override;
    u32 Write(const void* bytes, u32 count, u32 mode, u32 ms) override;
    zString GetDeviceName() override;
    zString GetErrorName(u32 code) override;
    u32 SetFc(u32 mode) override;
    u32 GetModemStatus() override;
    u32 DropDtr(u32 action) override;
    u32 DropRts(u32 action) override;
    u32 DropBreak(u32 action) override;
    u32 Close() override;

protected:
    zDeviceRead iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got) override;

private:
    void iError(const char* op, u32 code);
    void iCall(const std::string& call);
    u32 iTake(u8* bytes, u32 count, u32 waitMs);

    std::mutex mutex_;
    std::condition_variable fed_;
    std::deque<std::string> rx_;
    std::string tx_;
    std::vector<std::string> txBlocks_;
    std::vector<std::string> calls_;
};
