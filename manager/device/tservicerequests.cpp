/*
 * Holds the operator's pending requests in a ring of kSlots entries that starts at head_ and is
 * count_ long, always under mutex_. Setters add with Push or PushFront. The service thread reads
 * the head with Peek and removes it with Done once served, which leaves any request queued
 * meanwhile in place. count_ is atomic so Count can be read without the lock.
 */
#include "tservicerequests.h"

void TServiceRequestQueue::Push(i8 code, u32 arg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    u32 count = count_.load(std::memory_order_relaxed);
    if (count) {
        // For example, with [SaveIp, Reboot] pending, another Reboot is dropped; with only
        // [SaveIp] pending, another SaveIp is appended because the first may already be running.
        TPendingRequest& newest = slots_[(head_ + count - 1) % kSlots];
        // The oldest may be in service now: a repeat of it is served again.
        if (count > 1 && newest.code == code && newest.arg == arg)
            return;
        if (count == kSlots) {
            newest = TPendingRequest{code, arg};
            return;
        }
    }
    slots_[(head_ + count) % kSlots] = TPendingRequest{code, arg};
    count_.store(count + 1, std::memory_order_release);
}

void TServiceRequestQueue::PushFront(i8 code, u32 arg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    u32 count = count_.load(std::memory_order_relaxed);
    if (count == kSlots)
        --count; // the newest makes room
    // When the queue is full, the slot one before head_ is the newest entry's slot, so the new
    // front overwrites it.
    head_ = (head_ + kSlots - 1) % kSlots;
    slots_[head_] = TPendingRequest{code, arg};
    count_.store(count + 1, std::memory_order_release);
}

TPendingRequest TServiceRequestQueue::Peek() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_.load(std::memory_order_relaxed) == 0)
        return TPendingRequest{};
    return slots_[head_];
}

bool TServiceRequestQueue::Done(const TPendingRequest& served)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const u32 count = count_.load(std::memory_order_relaxed);
    // A mismatch means the head was replaced or removed while the request was being served.
    if (count == 0 || slots_[head_].code != served.code || slots_[head_].arg != served.arg)
        return false;
    head_ = (head_ + 1) % kSlots;
    count_.store(count - 1, std::memory_order_release);
    return true;
}

bool TServiceRequestQueue::Take(i8 code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const u32 count = count_.load(std::memory_order_relaxed);
    for (u32 i = 0; i < count; ++i) {
        if (slots_[(head_ + i) % kSlots].code != code)
            continue;
        // The later entries move down by one, keeping their order.
        for (u32 j = i; j + 1 < count; ++j)
            slots_[(head_ + j) % kSlots] = slots_[(head_ + j + 1) % kSlots];
        count_.store(count - 1, std::memory_order_release);
        return true;
    }
    return false;
}

void TServiceRequestQueue::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    count_.store(0, std::memory_order_release);
}
