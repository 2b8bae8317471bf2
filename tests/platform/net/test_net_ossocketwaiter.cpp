// The socket wait another thread can end, over loopback inside the private
// network namespace.
#include "ossocketwaiter.h"

#include "netns_guard.h"
#include "oserror.h"
#include "testsocket.h"
#include "zutest.h"

#include <chrono>
#include <thread>

namespace
{

using Socket = LoopbackSocket;

uint32_t MsSince(std::chrono::steady_clock::time_point t0)
{
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

} // namespace

// A wake-up given before the wait is kept for it, and used up by it.
TEST(NetSocketWaiter, WakeBeforeTheWaitEndsItOnce)
{
    ASSERT_TRUE(OsNetStartup());
    Socket s;
    OsSocketWaiter waiter;
    ASSERT_TRUE(waiter.Valid());
    waiter.Wake();
    waiter.Wake();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter.Wait(s.s, 5000), 0);
    EXPECT_LT(MsSince(t0), 2000u);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter.Wait(s.s, 50), 0);
    EXPECT_GE(MsSince(t0), 40u);
}

// A datagram makes the socket ready, and a wait after it is taken times out.
TEST(NetSocketWaiter, DatagramMakesTheSocketReady)
{
    Socket a, b;
    OsSocketWaiter waiter;
    ASSERT_EQ(OsSocketSendTo(a.s, "datagram", 8, kTestLoopback, b.Port()), 8);
    EXPECT_EQ(waiter.Wait(b.s, 5000), 1);
    char buf[16];
    ASSERT_EQ(OsSocketRecvFrom(b.s, buf, sizeof buf, nullptr, nullptr), 8);
    EXPECT_EQ(waiter.Wait(b.s, 0), 0);
}

// Another thread's wake-up ends a long wait at once.
TEST(NetSocketWaiter, WakeFromAnotherThreadEndsTheWait)
{
    Socket s;
    OsSocketWaiter waiter;
    for (int round = 0; round < 3; round++) {
        const auto t0 = std::chrono::steady_clock::now();
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            waiter.Wake();
        });
        EXPECT_EQ(waiter.Wait(s.s, 10000), 0);
        waker.join();
        EXPECT_LT(MsSince(t0), 5000u);
    }
}
