// The raw traffic dump: the session thread copies each packet's record into
// a byte ring, this thread empties the ring into rxtxdump.bin. The producer
// never waits: a record that does not fit is dropped whole, and the text
// "*** Internal manager buffer overflow ***" goes into the ring in its place
// once there is room again, ahead of the next record. Whatever the ring holds
// when the thread is stopped is written before the file closes.
#pragma once

#include "osevent.h"
#include "osspscring.h"
#include "tthreadbase.h"
#include "zstring.h"
#include "zutypes.h"

#include <atomic>
#include <vector>

class zFile;

class TLowLogThread final : public TThreadBase
{
public:
    static constexpr u32 DataSize = 1000000;
    static constexpr u32 CommandSlots = 512;
    static constexpr u32 WakePeriodMs = 200;
    static constexpr u32 FlushPeriod = 200; // ZuClock units (2 s)
    static constexpr char OverflowText[] = "*** Internal manager buffer overflow ***";
    static constexpr u32 OverflowTextLength = sizeof(OverflowText) - 1;

    // path: the dump file; it is opened when the thread starts, if the
    // window's binary-log box is checked then.
    TLowLogThread(bool createSuspended, const zString& path);
    ~TLowLogThread() override;

    // --- the session thread ---

    // The session's log open and close; they change nothing here.
    void PostDumpOpen() { PostCommand(1); }
    void PostDumpClose() { PostCommand(0); }
    // One whole record (see dumprecord.h), all of it or none.
    void DumpBytes(const u8* bytes, u32 count);
    // The record of one XMI packet, its secrets masked in the copy.
    void DumpPacket(const u8* packet, u32 count, bool sent);

    // --- any thread ---

    // How full the ring is, in percent; the window polls it.
    u32 FillPercent() const { return static_cast<u32>(data_.Size() * 100 / DataSize); }
    // Records dropped because the ring was full.
    u64 DroppedRecords() const { return dropped_.load(std::memory_order_relaxed); }

    // Test seam: called with the byte count before every write to the file.
    static void SetWriteHook(void (*hook)(u32 count));

protected:
    void Execute() override;

private:
    void PostCommand(u32 command);
    void OpenDump();
    void Drain();
    void WriteFile(const u8* bytes, u32 count);

    zString path_;
    zFile* dumpFile_ = nullptr;
    OsEvent wakeEvent_;
    OsSpscRing<u32, CommandSlots> commands_;
    // Set by the producer when it drops a record; cleared by whoever writes
    // the overflow text.
    std::atomic<bool> overflowPending_{false};
    std::atomic<u64> dropped_{0};
    // The producer's scratch for DumpPacket.
    std::vector<u8> masked_;
    std::vector<u8> record_;
    OsSpscRing<u8, DataSize> data_;
};
