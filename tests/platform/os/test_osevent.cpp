#include "osevent.h"
#include "osspscring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

TEST(OsEvent, SetIsKeptForTheNextWaiterAndResetsOnWake)
{
    OsEvent e;
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    e.Set(); // a second Set before the wait still makes one wake-up
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(OsEvent, TimedWaitEndsWithoutASignal)
{
    OsEvent e;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(OsEvent, PulseWakesAWaiterAndIsDroppedWithoutOne)
{
    OsEvent e;
    e.Pulse();
    EXPECT_FALSE(e.Wait(0));

    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = e.Wait(OsEvent::Infinite); });
    // Pulse until the waiter has been caught waiting; each pulse either finds
    // it waiting (and wakes it) or is dropped.
    while (!woke) {
        e.Pulse();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_TRUE(woke);
}

// A producer that Sets after every item and a consumer that sleeps on the
// event whenever the ring looks empty: a lost wake-up would leave the
// consumer asleep with items waiting, which the long time-out catches.
TEST(OsEvent, SetAfterEveryItemLosesNoWakeUp)
{
    constexpr uint32_t items = 200000;
    OsSpscRing<uint32_t, 64> ring;
    OsEvent e;
    std::thread producer([&] {
        for (uint32_t i = 0; i < items;) {
            if (ring.Push(i)) {
                ++i;
                e.Set();
            } else {
                std::this_thread::yield();
            }
        }
    });
    uint32_t expected = 0, timeouts = 0;
    while (expected < items && timeouts == 0) {
        uint32_t v;
        if (ring.Pop(v)) {
            EXPECT_EQ(expected, v);
            ++expected;
        } else if (!e.Wait(10000)) {
            ++timeouts;
        }
    }
    producer.join();
    EXPECT_EQ(0u, timeouts);
    EXPECT_EQ(items, expected);
}

} // namespace
