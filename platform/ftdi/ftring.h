// The receive ring of one real device: the reader thread puts, FT_Read takes
// and may wait for a count; a device error wakes every waiter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class FtRing
{
public:
    explicit FtRing(uint32_t capacity);

    uint32_t Count();
    uint32_t Room();
    // Puts what fits; the number put.
    uint32_t Put(const uint8_t* bytes, uint32_t count);
    // Waits up to ms until count bytes are there (or an error is set), then
    // takes up to count. The number taken.
    uint32_t Take(uint8_t* bytes, uint32_t count, uint32_t ms);
    // Waits up to ms for room.
    void WaitRoom(uint32_t ms);
    void Clear();
    void SetError();
    bool Error();

private:
    std::mutex mutex_;
    std::condition_variable data_;
    std::condition_variable room_;
    std::vector<uint8_t> buf_;
    uint32_t head_ = 0; // next byte to take
    uint32_t count_ = 0;
    bool error_ = false;
};
