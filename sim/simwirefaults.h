// Seeded damage to the frames of one direction of a link: a frame lost, a
// frame sent twice, or a frame held back until the next one has overtaken it
// (or until the next tick, when nothing follows).
#pragma once

#include "zutypes.h"

#include <vector>

class SimWireFaults
{
public:
    typedef std::vector<std::vector<u8>> Frames;

    // A new seed restarts the generator; the same seed keeps its place.
    void Configure(u32 lossPpm, u32 duplicatePpm, u32 reorderPpm, u64 seed);
    bool Active() const { return loss_ || duplicate_ || reorder_; }

    // One frame in; out receives the frames to put on the wire now, in order.
    void Pass(const u8* frame, u32 count, Frames& out);
    // Releases a frame held back.
    void Flush(Frames& out);

    u64 Lost() const { return lost_; }
    u64 Duplicated() const { return duplicated_; }
    u64 Reordered() const { return reordered_; }

private:
    bool iChance(u32 ppm);

    u32 loss_ = 0, duplicate_ = 0, reorder_ = 0;
    u64 seed_ = 0;
    u64 state_ = 0;
    bool held_ = false;
    std::vector<u8> heldFrame_;
    u64 lost_ = 0, duplicated_ = 0, reordered_ = 0;
};
