// The GUI command queue: any thread posts, the GUI queue thread takes. Posts
// are serialised by a lock, which the taker shares for the moment it copies
// an entry out, so a post and a take never touch the same entry.
//
// A full ring (4095 entries waiting when a post comes) is an overflow: the
// queue is emptied, all it held is lost and counted, and the poster shows a
// message with the newest entries' time stamps and codes before it goes on.
#pragma once

#include "osevent.h"
#include "tguicmdevent.h"
#include "tguicmdposter.h"

#include <atomic>
#include <mutex>

class TGuiCmdQueue final : public TGuiCmdPoster
{
public:
    static constexpr u32 Entries = 4096;
    // The taker wakes at least this often, posts or not.
    static constexpr u32 WakePeriodMs = 200;
    // Entries named in the overflow message, newest first.
    static constexpr u32 OverflowDumpEntries = 1024;

    TGuiCmdQueue() = default;
    TGuiCmdQueue(const TGuiCmdQueue&) = delete;
    TGuiCmdQueue& operator=(const TGuiCmdQueue&) = delete;

    void Post(TGuiCmdCode code, const zString* text, const u32 (&args)[6], const u32* block,
              u32 words) override;

    // --- the taker (one thread) ---

    // Copies the oldest entry into entry and frees it; false when empty.
    bool Take(TGuiCmdEvent& entry);
    // Waits for a post at most ms milliseconds; true when one came. A post
    // made while nobody waits is kept for the next wait.
    bool Wait(u32 ms) { return event_.Wait(ms); }
    // Percent of the ring in use after the last take.
    u32 Fill() const { return fill_.load(std::memory_order_relaxed); }

    // Entries lost to overflows (the one posted into a full ring included),
    // and the number of overflows.
    u64 Lost() const { return lost_.load(std::memory_order_relaxed); }
    u32 Overflows() const { return overflows_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    OsEvent event_;
    u32 head_ = 0; // where the next post writes
    u32 tail_ = 0; // the next entry to take; head == tail: empty
    std::atomic<u32> fill_{0};
    std::atomic<u64> lost_{0};
    std::atomic<u32> overflows_{0};
    TGuiCmdEvent ring_[Entries];
};

// The process's queue: it lives as long as the program, so a post never
// finds it missing, whichever threads are running. The window and the top of
// the session post here; the engine posts through the poster it is given.
extern TGuiCmdQueue GuiCmdQueue;

void PostGuiCmd(TGuiCmdCode code, const zString* text = nullptr, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0,
                u32 a4 = 0, u32 a5 = 0, u32 a6 = 0);
inline void PostGuiCmd(TGuiCmdCode code, const zString& text, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0,
                       u32 a4 = 0, u32 a5 = 0, u32 a6 = 0)
{
    PostGuiCmd(code, &text, a1, a2, a3, a4, a5, a6);
}
// A command whose handler reads a block of the unit's data (Gc_DeviceInfo,
// Gc_Configuration, Gc_ValidSlots): the entry carries a copy of the words.
void PostGuiCmdBlock(TGuiCmdCode code, const u32* block, u32 words);
