// The master card in the unit's master slot: a card image file of 512-byte
// blocks (a last partial block reads as if padded with zeros), or bytes held
// in memory for tests. No card when neither is given.
#pragma once

#include "zutypes.h"

#include <string>
#include <vector>

constexpr u32 SIM_BLOCK_SIZE = 512;

class SimCardImage
{
public:
    SimCardImage() = default;
    ~SimCardImage();
    SimCardImage(const SimCardImage&) = delete;
    SimCardImage& operator=(const SimCardImage&) = delete;

    // "" when the file opened for reading, else why not (no card then).
    std::string Open(const std::string& path);
    void SetMemory(std::vector<u8> bytes);
    void Remove();

    bool Present() const { return present_; }
    u64 Blocks() const { return (size_ + SIM_BLOCK_SIZE - 1) / SIM_BLOCK_SIZE; }
    // count blocks from first into dst (count x 512 bytes); false when the
    // range is not on the card or the file cannot be read.
    bool Read(u64 first, u32 count, u8* dst) const;

private:
    int fd_ = -1;
    bool present_ = false;
    u64 size_ = 0;
    std::vector<u8> memory_;
};
