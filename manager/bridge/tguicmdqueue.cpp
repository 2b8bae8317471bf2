/*
 * Implements the ring of GUI commands and the wrappers that post to the process's queue. Post
 * fills the slot at head under the lock and then signals the event. Take copies the slot at tail
 * under the same lock. Filling the last free slot takes the overflow path, which collects the
 * newest stamps inside the lock and shows them after releasing it.
 */
#include "tguicmdqueue.h"

#include "showmessagebox.h"
#include "zformat.h"
#include "zucontext.h"

TGuiCmdQueue GuiCmdQueue;

void TGuiCmdQueue::Post(TGuiCmdCode code, const zString* text, const u32 (&args)[6],
                        const u32* block, u32 words)
{
    if (words > GC_BLOCK_WORDS)
        ZuInternalF("Too big GUI command block: %u. words (max allowed: %u.)", words,
                    GC_BLOCK_WORDS);
    struct Stamp {
        u32 time;
        u32 code;
    } stamps[OverflowDumpEntries];
    u32 stamped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TGuiCmdEvent& e = ring_[head_];
        e.code = code;
        for (u32 i = 0; i < 6; ++i)
            e.args[i] = args[i];
        e.time = ZuClock();
        if (text)
            e.text = *text;
        else
            e.text.Clear();
        e.blockWords = words;
        for (u32 i = 0; i < words; ++i)
            e.block[i] = block[i];
        head_ = (head_ + 1) % Entries;
        // Head meeting tail after the step means the ring held 4095 entries and this post made it
        // read as empty. All 4096 entries, this one included, are counted as lost.
        if (head_ == tail_) {
            // Everything waiting goes; the ring reads as empty from here on.
            lost_.fetch_add(Entries, std::memory_order_relaxed);
            overflows_.fetch_add(1, std::memory_order_relaxed);
            fill_.store(0, std::memory_order_relaxed);
            // i is stepped back before use, so the first stamp is the entry just posted and the
            // next 1023 go back through older slots.
            for (u32 i = head_; stamped < OverflowDumpEntries; ++stamped) {
                i = (i + Entries - 1) % Entries;
                stamps[stamped] = {ring_[i].time, ring_[i].code};
            }
        }
    }
    if (stamped) {
        // Outside the lock: the box waits for the operator while other
        // posters and the taker go on.
        zString message("GUI Command Queue overflow detected pleast PrintScreen and send to "
                        "support this: ");
        zString item;
        for (u32 i = 0; i < stamped; ++i)
            message += zSprintf(item, "%08X:%08X ", stamps[i].time, stamps[i].code);
        ShowMessageBox(message);
    }
    event_.Set();
}

bool TGuiCmdQueue::Take(TGuiCmdEvent& entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (head_ == tail_)
        return false;
    entry = ring_[tail_];
    tail_ = (tail_ + 1) % Entries;
    // The fill is the percent of entries still waiting, rounded down: 2048 waiting gives 50.
    fill_.store((head_ + Entries - tail_) % Entries * 100 / Entries, std::memory_order_relaxed);
    return true;
}

void PostGuiCmd(TGuiCmdCode code, const zString* text, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5,
                u32 a6)
{
    const u32 args[6] = {a1, a2, a3, a4, a5, a6};
    GuiCmdQueue.Post(code, text, args, nullptr, 0);
}

void PostGuiCmdBlock(TGuiCmdCode code, const u32* block, u32 words)
{
    const u32 args[6] = {};
    GuiCmdQueue.Post(code, nullptr, args, block, words);
}
