// The datagrams of a socket taken in one call, over loopback inside the
// private network namespace.
#include "osdatagrambatch.h"

#include "netns_guard.h"
#include "oserror.h"
#include "testsocket.h"
#include "zutest.h"

#include <string>

namespace
{

using Socket = LoopbackSocket;

std::string Text(const OsDatagramBatch& batch, uint32_t i)
{
    const uint32_t n = batch.Length(i) < batch.SlotSize() ? batch.Length(i) : batch.SlotSize();
    return std::string(reinterpret_cast<const char*>(batch.Datagram(i)), n);
}

} // namespace

// Datagrams come in their order with their senders; one longer than a slot
// tells its whole length; more than the slots wait for the next call; an
// empty socket is reported, not waited for.
TEST(NetDatagramBatch, TakesWhatWaitsInOrder)
{
    ASSERT_TRUE(OsNetStartup());
    Socket a, c, b;
    OsDatagramBatch batch(3, 8);
    EXPECT_EQ(batch.Receive(b.s), -1);
    EXPECT_EQ(OsGetLastError(), uint32_t(OS_WSAEWOULDBLOCK));

    const std::string sent[] = {"one", "", "longer than eight", "four", "five"};
    for (int i = 0; i < 5; i++) {
        const Socket& from = i == 3 ? c : a;
        ASSERT_EQ(OsSocketSendTo(from.s, sent[i].data(), uint32_t(sent[i].size()), kTestLoopback,
                                 b.Port()),
                  int32_t(sent[i].size()));
    }
    ASSERT_EQ(OsSocketWait(b.s, false, 5000), 1);
    ASSERT_EQ(batch.Receive(b.s), 3);
    EXPECT_EQ(Text(batch, 0), "one");
    EXPECT_EQ(batch.Length(1), 0u);
    EXPECT_EQ(batch.Length(2), 17u);
    EXPECT_EQ(Text(batch, 2), "longer t");
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(batch.FromIp(i), kTestLoopback);
        EXPECT_EQ(batch.FromPort(i), a.Port());
    }
    ASSERT_EQ(batch.Receive(b.s), 2);
    EXPECT_EQ(Text(batch, 0), "four");
    EXPECT_EQ(batch.FromPort(0), c.Port());
    EXPECT_EQ(Text(batch, 1), "five");
    EXPECT_EQ(batch.Receive(b.s), -1);
    EXPECT_EQ(OsGetLastError(), uint32_t(OS_WSAEWOULDBLOCK));
}
