/*
 * A bounded byte ring that one thread fills with Put while another drains it with Take. One mutex
 * guards head_, count_ and error_; data_ wakes takers when bytes arrive or an error is set, and
 * room_ wakes WaitRoom when bytes leave or Clear runs.
 */
#include "ftring.h"

#include <chrono>
#include <cstring>

FtRing::FtRing(uint32_t capacity) : buf_(capacity) {}

uint32_t FtRing::Count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

uint32_t FtRing::Room()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint32_t>(buf_.size()) - count_;
}

uint32_t FtRing::Put(const uint8_t* bytes, uint32_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t size = static_cast<uint32_t>(buf_.size());
    // Clamps to the free space, then writes in at most two pieces across the wrap: with size 8,
    // head 6, count 1 and 4 bytes, tail is 7, one byte goes to index 7 and three to indexes 0 to
    // 2.
    uint32_t n = size - count_ < count ? size - count_ : count;
    uint32_t tail = (head_ + count_) % size;
    uint32_t first = size - tail < n ? size - tail : n;
    memcpy(buf_.data() + tail, bytes, first);
    memcpy(buf_.data(), bytes + first, n - first);
    count_ += n;
    if (n)
        data_.notify_all();
    return n;
}

uint32_t FtRing::Take(uint8_t* bytes, uint32_t count, uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // With ms 0 nothing waits, and only what is already queued is taken.
    if (ms)
        data_.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return count_ >= count || error_; });
    uint32_t size = static_cast<uint32_t>(buf_.size());
    uint32_t n = count_ < count ? count_ : count;
    uint32_t first = size - head_ < n ? size - head_ : n;
    memcpy(bytes, buf_.data() + head_, first);
    memcpy(bytes + first, buf_.data(), n - first);
    head_ = (head_ + n) % size;
    count_ -= n;
    if (n)
        room_.notify_all();
    return n;
}

void FtRing::WaitRoom(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ < buf_.size(); });
}

void FtRing::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = count_ = 0;
    room_.notify_all();
}

void FtRing::SetError()
{
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = true;
    data_.notify_all();
}

bool FtRing::Error()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}
