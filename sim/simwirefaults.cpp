/*
 * Pass decides each frame's fate with seeded per-million draws: first loss, then holding the frame
 * back, then delivery with an optional duplicate. At most one frame is held. It is released after
 * the next delivered frame, on a loss, or through Flush.
 */
#include "simwirefaults.h"

void SimWireFaults::Configure(u32 lossPpm, u32 duplicatePpm, u32 reorderPpm, u64 seed)
{
    loss_ = lossPpm;
    duplicate_ = duplicatePpm;
    reorder_ = reorderPpm;
    if (seed != seed_) {
        seed_ = seed;
        state_ = seed;
    }
}

bool SimWireFaults::iChance(u32 ppm)
{
    // A zero rate returns without drawing, so a disabled fault leaves the sequence unchanged.
    if (!ppm)
        return false;
    // SplitMix64.
    u64 z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z % 1000000 < ppm;
}

void SimWireFaults::Pass(const u8* frame, u32 count, Frames& out)
{
    if (iChance(loss_)) {
        lost_++;
        Flush(out);
        return;
    }
    if (!held_ && iChance(reorder_)) {
        reordered_++;
        held_ = true;
        heldFrame_.assign(frame, frame + count);
        return;
    }
    out.emplace_back(frame, frame + count);
    if (iChance(duplicate_)) {
        duplicated_++;
        out.emplace_back(frame, frame + count);
    }
    Flush(out);
}

void SimWireFaults::Flush(Frames& out)
{
    if (!held_)
        return;
    held_ = false;
    out.push_back(std::move(heldFrame_));
    heldFrame_.clear();
}
