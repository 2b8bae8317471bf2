/*
 * Tests OsSpscRing, a fixed-slot single-producer single-consumer ring. It is checked
 * single-threaded for capacity and wraparound, then with a producer thread feeding the test
 * thread. Items go in by copy (Push, PushAll) or in place (Claim then Publish). They come out by
 * copy (Pop), in place (Front then PopFront), or as contiguous runs (Readable then Consume).
 */
#include "osspscring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace
{

TEST(OsSpscRing, HoldsOneLessThanItsSlotsInOrder)
{
    // With 4 slots, Capacity is 3.
    OsSpscRing<int, 4> ring;
    EXPECT_EQ(3u, ring.Capacity);
    EXPECT_TRUE(ring.Empty());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ring.Push(i));
    EXPECT_FALSE(ring.Push(99));
    // Claim gives no slot once the ring is full.
    EXPECT_EQ(nullptr, ring.Claim());
    EXPECT_EQ(3u, ring.Size());
    int v = -1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ring.Pop(v));
        EXPECT_EQ(i, v);
    }
    EXPECT_FALSE(ring.Pop(v));
    EXPECT_EQ(nullptr, ring.Front());
}

TEST(OsSpscRing, BulkWritesWrapAndRefuseWhatDoesNotFit)
{
    OsSpscRing<uint8_t, 8> ring;
    const uint8_t a[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(ring.PushAll(a, 5));
    const uint8_t* run = nullptr;
    ASSERT_EQ(5u, ring.Readable(&run));
    // Consuming 4 leaves only the value 5 in the ring.
    ring.Consume(4);
    // Head at 5, tail at 4: six free, wrapping past the end.
    EXPECT_EQ(6u, ring.Free());
    const uint8_t b[7] = {6, 7, 8, 9, 10, 11, 12};
    // PushAll is all or nothing: 7 items do not fit in 6 free slots, so nothing is written and
    // Size stays 1.
    EXPECT_FALSE(ring.PushAll(b, 7));
    EXPECT_EQ(1u, ring.Size());
    ASSERT_TRUE(ring.PushAll(b, 6));
    std::vector<uint8_t> got;
    // Readable reports only the run that is contiguous in storage, so wrapped content comes out
    // over more than one pass.
    while (size_t n = ring.Readable(&run)) {
        got.insert(got.end(), run, run + n);
        ring.Consume(n);
    }
    EXPECT_EQ((std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 11}), got);
    EXPECT_TRUE(ring.Empty());
}

// Large slots filled in place: the consumer must never see a slot whose words
// disagree (a half-written item) or an item out of order.
struct Packet {
    uint32_t seq;
    uint32_t words[63];
};

// 16 slots of 256-byte packets, each word stamped from the sequence number, so a half-written or
// reordered packet is detected.
TEST(OsSpscRing, SlotsUnderContentionArriveWholeAndInOrder)
{
    constexpr uint32_t items = 200000;
    auto ring = std::make_unique<OsSpscRing<Packet, 16>>();
    std::thread producer([&] {
        for (uint32_t i = 0; i < items;) {
            Packet* p = ring->Claim();
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            p->seq = i;
            for (uint32_t& w : p->words)
                w = i * 2654435761u;
            ring->Publish();
            ++i;
        }
    });
    uint32_t expected = 0, torn = 0;
    while (expected < items) {
        Packet* p = ring->Front();
        if (!p) {
            std::this_thread::yield();
            continue;
        }
        // Stopping on a sequence gap leaves expected short, which fails the count check below.
        if (p->seq != expected)
            break;
        for (uint32_t w : p->words)
            torn += w != expected * 2654435761u;
        ring->PopFront();
        ++expected;
    }
    producer.join();
    EXPECT_EQ(items, expected);
    EXPECT_EQ(0u, torn);
}

TEST(OsSpscRing, BytesUnderContentionKeepTheirSequence)
{
    constexpr uint32_t total = 300000;
    auto ring = std::make_unique<OsSpscRing<uint8_t, 1000>>();
    std::thread producer([&] {
        uint8_t chunk[97];
        uint32_t sent = 0;
        while (sent < total) {
            // Chunk sizes cycle through 1 to 97 with the running count and are cut to whatever
            // remains. Each byte carries its stream index mod 251, so any gap, repeat or
            // reordering shows as a mismatch.
            uint32_t n = total - sent < 1 + sent % 97 ? total - sent : 1 + sent % 97;
            for (uint32_t i = 0; i < n; ++i)
                chunk[i] = static_cast<uint8_t>((sent + i) % 251);
            if (ring->PushAll(chunk, n))
                sent += n;
            else
                std::this_thread::yield();
        }
    });
    uint32_t got = 0, wrong = 0;
    while (got < total) {
        const uint8_t* run = nullptr;
        size_t n = ring->Readable(&run);
        if (!n) {
            std::this_thread::yield();
            continue;
        }
        for (size_t i = 0; i < n; ++i)
            wrong += run[i] != (got + i) % 251;
        ring->Consume(n);
        got += static_cast<uint32_t>(n);
    }
    producer.join();
    EXPECT_EQ(total, got);
    EXPECT_EQ(0u, wrong);
}

} // namespace
