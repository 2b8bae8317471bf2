// The hand-over of the operator's requests to the session: served in order,
// none replaced by the one that follows it, and none lost when it is set
// while the one before is being served.
#include "tservicerequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Serves the queue as the main loop does, one request per pass.
std::vector<i8> Drain(TServiceRequestQueue& q)
{
    std::vector<i8> served;
    for (TPendingRequest r = q.Peek(); r.code != Rq_None; r = q.Peek()) {
        served.push_back(r.code);
        q.Done(r);
    }
    return served;
}

} // namespace

TEST(ServiceRequests, AreServedInOrderWithoutReplacingEachOther)
{
    TServiceRequestQueue q;
    EXPECT_EQ(q.Pending(), Rq_None);
    q.Push(Rq_SaveIp);
    q.Push(Rq_Reboot);
    EXPECT_EQ(q.Pending(), Rq_SaveIp);
    EXPECT_EQ(Drain(q), (std::vector<i8>{Rq_SaveIp, Rq_Reboot}));

    // A save's read-back goes ahead of what waits behind it.
    q.Push(Rq_SaveSettings);
    q.Push(Rq_Reboot);
    const TPendingRequest save = q.Peek();
    q.Done(save);
    q.PushFront(Rq_LoadSettings);
    EXPECT_EQ(Drain(q), (std::vector<i8>{Rq_LoadSettings, Rq_Reboot}));
}

TEST(ServiceRequests, OneSetWhileTheSameIsServedIsServedAgain)
{
    TServiceRequestQueue q;
    q.Push(Rq_SaveSettings);
    const TPendingRequest serving = q.Peek();
    // The operator edits and saves again while the first save is written.
    q.Push(Rq_SaveSettings);
    EXPECT_TRUE(q.Done(serving));
    EXPECT_EQ(Drain(q), std::vector<i8>{Rq_SaveSettings});

    // Repeats waiting behind another are one request; arguments tell apart.
    q.Push(Rq_Reboot);
    q.Push(Rq_LoadSettings);
    q.Push(Rq_LoadSettings);
    q.Push(Rq_Operation, 1);
    q.Push(Rq_Operation, 2);
    EXPECT_EQ(Drain(q), (std::vector<i8>{Rq_Reboot, Rq_LoadSettings, Rq_Operation, Rq_Operation}));
}

TEST(ServiceRequests, TakeFullAndClear)
{
    TServiceRequestQueue q;
    q.Push(Rq_SaveIp);
    q.Push(Rq_Reselect);
    q.Push(Rq_Reboot);
    EXPECT_TRUE(q.Take(Rq_Reselect));
    EXPECT_FALSE(q.Take(Rq_Reselect));
    EXPECT_EQ(Drain(q), (std::vector<i8>{Rq_SaveIp, Rq_Reboot}));

    // A full queue keeps the oldest; the newest takes the last place.
    for (u32 i = 0; i < TServiceRequestQueue::kSlots; ++i)
        q.Push(Rq_Operation, i);
    q.Push(Rq_Reboot);
    EXPECT_EQ(q.Count(), TServiceRequestQueue::kSlots);
    std::vector<i8> served = Drain(q);
    EXPECT_EQ(served.front(), Rq_Operation);
    EXPECT_EQ(served.back(), Rq_Reboot);
    q.Push(Rq_Defaults);
    q.Clear();
    EXPECT_EQ(q.Pending(), Rq_None);
}

TEST(ServiceRequests, NothingIsLostBetweenTwoThreads)
{
    TServiceRequestQueue q;
    constexpr u32 kRequests = 2000;
    std::atomic<u32> served{0};
    std::thread session([&] {
        u32 expected = 0;
        while (expected < kRequests) {
            const TPendingRequest r = q.Peek();
            if (r.code == Rq_None) {
                std::this_thread::yield();
                continue;
            }
            EXPECT_EQ(r.arg, expected);
            ++expected;
            EXPECT_TRUE(q.Done(r));
            served.fetch_add(1);
        }
    });
    for (u32 i = 0; i < kRequests; ++i) {
        while (q.Count() == TServiceRequestQueue::kSlots)
            std::this_thread::yield();
        q.Push(Rq_Operation, i);
    }
    session.join();
    EXPECT_EQ(served.load(), kRequests);
}
