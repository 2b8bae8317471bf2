// A ring between exactly one producer thread and one consumer thread, on
// acquire/release indexes and no lock. One slot stays free, so the ring holds
// N - 1 items; head == tail means empty. The producer fills a slot before it
// publishes the head; the consumer is done with a slot before it moves the
// tail, so neither ever sees a half-written item.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

template <typename T, size_t N> class OsSpscRing
{
    static_assert(N >= 2, "a ring needs one free slot besides its items");

public:
    static constexpr size_t Capacity = N - 1;

    // --- producer side ---

    // The slot the next Publish hands over, or nullptr while the ring is full.
    T* Claim()
    {
        const size_t h = head_.load(std::memory_order_relaxed);
        if (Next(h) == tail_.load(std::memory_order_acquire))
            return nullptr;
        return &slots_[h];
    }
    // Hands over the slot of the last successful Claim.
    void Publish()
    {
        head_.store(Next(head_.load(std::memory_order_relaxed)), std::memory_order_release);
    }

    bool Push(const T& item)
    {
        T* slot = Claim();
        if (!slot)
            return false;
        *slot = item;
        Publish();
        return true;
    }

    // Room for this many items, as the producer sees it (it only grows until
    // the producer itself publishes).
    size_t Free() const
    {
        const size_t h = head_.load(std::memory_order_relaxed);
        const size_t t = tail_.load(std::memory_order_acquire);
        return (t + N - h - 1) % N;
    }

    // All count items or none: false leaves the ring unchanged.
    bool PushAll(const T* items, size_t count)
    {
        static_assert(std::is_trivially_copyable_v<T>, "bulk copies are for plain items");
        if (count > Free())
            return false;
        size_t h = head_.load(std::memory_order_relaxed);
        const size_t first = count < N - h ? count : N - h;
        CopyItems(&slots_[h], items, first);
        CopyItems(&slots_[0], items + first, count - first);
        h += count;
        if (h >= N)
            h -= N;
        head_.store(h, std::memory_order_release);
        return true;
    }

    // --- consumer side ---

    // The oldest item, left in place, or nullptr while the ring is empty.
    T* Front()
    {
        const size_t t = tail_.load(std::memory_order_relaxed);
        if (t == head_.load(std::memory_order_acquire))
            return nullptr;
        return &slots_[t];
    }
    // Frees the slot of the last successful Front.
    void PopFront()
    {
        tail_.store(Next(tail_.load(std::memory_order_relaxed)), std::memory_order_release);
    }

    bool Pop(T& item)
    {
        T* slot = Front();
        if (!slot)
            return false;
        item = *slot;
        PopFront();
        return true;
    }

    // The items that follow the tail without a wrap: their count, and *run
    // points at the first. Consume(n) frees n of them.
    size_t Readable(const T** run) const
    {
        const size_t t = tail_.load(std::memory_order_relaxed);
        const size_t h = head_.load(std::memory_order_acquire);
        *run = &slots_[t];
        return h >= t ? h - t : N - t;
    }
    void Consume(size_t count)
    {
        size_t t = tail_.load(std::memory_order_relaxed) + count;
        if (t >= N)
            t -= N;
        tail_.store(t, std::memory_order_release);
    }

    // --- either side (a snapshot; exact only on a quiet ring) ---

    size_t Size() const
    {
        const size_t t = tail_.load(std::memory_order_acquire);
        const size_t h = head_.load(std::memory_order_acquire);
        return (h + N - t) % N;
    }
    bool Empty() const { return Size() == 0; }

private:
    static size_t Next(size_t i) { return i + 1 == N ? 0 : i + 1; }
    static void CopyItems(T* to, const T* from, size_t count)
    {
        if (count)
            std::memcpy(static_cast<void*>(to), from, count * sizeof(T));
    }

    // Each index on its own cache line: the two sides write different ones.
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
    alignas(64) T slots_[N];
};
