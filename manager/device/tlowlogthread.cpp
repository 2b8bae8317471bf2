/*
 * Carries raw traffic from the session thread to a file without letting the session wait on disk
 * I/O. The session thread is the only producer of the byte ring (DumpBytes, DumpPacket) and the
 * command ring, and Execute is the only consumer. Execute wakes when signalled, or every
 * WakePeriodMs otherwise, and writes out everything readable. It flushes the file once FlushPeriod
 * has passed. overflowPending_ is shared by both sides: the producer sets it on a drop, and
 * whoever writes the overflow mark clears it.
 */
#include "tlowlogthread.h"

#include "dumprecord.h"
#include "packetmask.h"
#include "showmessagebox.h"
#include "tpublishedsettings.h"
#include "zfile.h"
#include "zucontext.h"
#include "zureport.h"

namespace
{
// Atomic because it can be set from one thread while the dump thread reads it before each write.
std::atomic<void (*)(u32)> writeHook{nullptr};
}

void TLowLogThread::SetWriteHook(void (*hook)(u32 count))
{
    writeHook.store(hook, std::memory_order_release);
}

TLowLogThread::TLowLogThread(bool createSuspended, const zString& path)
    : TThreadBase(createSuspended), path_(path)
{
    if (!AfterConstruction())
        ZuFatalSys(zString("Cannot create log thread"), -1);
}

TLowLogThread::~TLowLogThread()
{
    // The thread must have stopped before the file is touched; Execute normally closes and clears
    // dumpFile_ itself.
    Terminate();
    WaitFor();
    if (dumpFile_) {
        dumpFile_->Close(1);
        delete dumpFile_;
    }
}

void TLowLogThread::PostCommand(u32 command)
{
    if (!commands_.Push(command))
        ShowMessageBox(zString("Log thread command queue overflow detected"));
    wakeEvent_.Set();
}

void TLowLogThread::DumpBytes(const u8* bytes, u32 count)
{
    // With the mark pending, the mark and the record must fit together. For example, with 100
    // bytes free, the 40-byte mark plus a 70-byte record needs 110 bytes, so that record is
    // counted as dropped too and the mark stays pending.
    if (overflowPending_.load(std::memory_order_acquire)) {
        // The gap is marked only when the record after it fits too, so one
        // text stands for every record lost in a row.
        if (data_.Free() < OverflowTextLength + count) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            wakeEvent_.Set();
            return;
        }
        data_.PushAll(reinterpret_cast<const u8*>(OverflowText), OverflowTextLength);
        overflowPending_.store(false, std::memory_order_release);
    }
    // PushAll fails when the whole record does not fit, so a record is never split.
    if (!data_.PushAll(bytes, count)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        overflowPending_.store(true, std::memory_order_release);
    }
    wakeEvent_.Set();
}

void TLowLogThread::DumpPacket(const u8* packet, u32 count, bool sent)
{
    // masked_ and record_ are reused on each call, so a steady packet size does not reallocate.
    // The masking works on the copy, leaving the caller's packet as it was.
    masked_.assign(packet, packet + count);
    MaskPacketSecrets(masked_.data(), count, sent);
    record_.resize(DumpRecordCapacity(count));
    DumpBytes(record_.data(), BuildDumpRecord(masked_.data(), count, sent, record_.data()));
}

void TLowLogThread::OpenDump()
{
    if (!PublishedSettings.binaryLog.load(std::memory_order_relaxed) || dumpFile_)
        return;
    // With the erase setting, an existing dump is truncated; otherwise new records are appended to
    // it.
    const u32 mode = PublishedSettings.eraseBinaryLog.load(std::memory_order_relaxed)
                         ? zfCreate | zfNoFatal | zfCreatePath | zfWrite
                         : zfOpenOrCreate | zfNoFatal | zfCreatePath | zfAppend | zfWrite;
    zFile* file = new zFile(path_, mode);
    // A dump that cannot be opened is simply not written.
    if (file->lastError != 0 || !file->IsOpen()) {
        delete file;
        return;
    }
    dumpFile_ = file;
}

void TLowLogThread::WriteFile(const u8* bytes, u32 count)
{
    if (!dumpFile_)
        return;
    if (void (*hook)(u32) = writeHook.load(std::memory_order_acquire))
        hook(count);
    dumpFile_->Write(bytes, count);
}

void TLowLogThread::Drain()
{
    const u8* run = nullptr;
    // Readable gives one contiguous run, so a ring that wraps is written in two passes.
    while (size_t n = data_.Readable(&run)) {
        WriteFile(run, static_cast<u32>(n));
        data_.Consume(n);
    }
}

void TLowLogThread::Execute()
{
    OpenDump();
    u32 lastFlush = ZuClock();
    u32 command;
    while (!Terminated()) {
        wakeEvent_.Wait(WakePeriodMs);
        while (commands_.Pop(command)) {
        }
        Drain();
        const u32 now = ZuClock();
        // The unsigned difference stays correct when ZuClock wraps.
        if (now - lastFlush >= FlushPeriod) {
            if (dumpFile_)
                dumpFile_->Flush();
            lastFlush = now;
        }
    }
    // The producers have stopped by now (the session thread ends first):
    // what they left goes out, the mark of a last gap included.
    while (commands_.Pop(command)) {
    }
    Drain();
    // exchange both reads and clears the flag, so the mark of a final gap is written exactly once.
    if (overflowPending_.exchange(false, std::memory_order_acq_rel))
        WriteFile(reinterpret_cast<const u8*>(OverflowText), OverflowTextLength);
    if (dumpFile_) {
        dumpFile_->Close(1);
        delete dumpFile_;
        dumpFile_ = nullptr;
    }
}
