// The socket layer over loopback, inside the private network namespace.
#include "osnet.h"

#include "netns_guard.h"
#include "oserror.h"
#include "testsocket.h"
#include "zutest.h"

#include <cstring>
#include <fcntl.h>
#include <string>

namespace
{

constexpr uint32_t LOOPBACK = 0x0100007F; // 127.0.0.1 as stored
constexpr uint32_t ANY = 0;
// Every octet is 255, so byte order does not matter for this address.
constexpr uint32_t BROADCAST = 0xFFFFFFFF;

using Socket = TestSocket;

TEST(NetSockets, AreClosedOnExec)
{
    // The socket layer is started first; a set FD_CLOEXEC bit means the sockets are not inherited
    // by a program started through exec.
    ASSERT_TRUE(OsNetStartup());
    Socket u(OS_SOCK_DGRAM), t(OS_SOCK_STREAM);
    ASSERT_NE(u.s, OS_INVALID_SOCKET);
    ASSERT_NE(t.s, OS_INVALID_SOCKET);
    EXPECT_NE(fcntl(u.s, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(t.s, F_GETFD) & FD_CLOEXEC, 0);
}

TEST(NetSockets, UdpRoundTripOnLoopback)
{
    Socket a(OS_SOCK_DGRAM), b(OS_SOCK_DGRAM);
    ASSERT_TRUE(OsSocketBind(a.s, LOOPBACK, 0));
    ASSERT_TRUE(OsSocketBind(b.s, LOOPBACK, 0));
    // A 0 ms wait only polls: nothing has been sent yet, so it gives 0, and 1 only after the
    // datagram arrives.
    EXPECT_EQ(OsSocketWait(b.s, false, 0), 0);
    // The 17 bytes include the zero after the 16 characters, so EXPECT_STREQ can read buf without
    // it being cleared first.
    ASSERT_EQ(OsSocketSendTo(a.s, "VOK_ENUM_REQUEST", 17, LOOPBACK, b.Port()), 17);
    ASSERT_EQ(OsSocketWait(b.s, false, 2000), 1);
    char buf[64];
    uint32_t ip = 0;
    uint16_t port = 0;
    ASSERT_EQ(OsSocketRecvFrom(b.s, buf, sizeof buf, &ip, &port), 17);
    EXPECT_STREQ(buf, "VOK_ENUM_REQUEST");
    EXPECT_EQ(ip, LOOPBACK);
    EXPECT_EQ(port, a.Port());
    // A true flag asks about writing; an idle UDP socket can write, so the wait gives 1 at once.
    EXPECT_EQ(OsSocketWait(a.s, true, 0), 1);
}

TEST(NetSockets, LimitedBroadcastStaysOnLoopback)
{
    Socket listener(OS_SOCK_DGRAM), sender(OS_SOCK_DGRAM);
    ASSERT_TRUE(OsSocketBind(listener.s, ANY, 0));
    ASSERT_TRUE(OsSocketBind(sender.s, ANY, 0));
    // Without the broadcast option the system refuses the send.
    EXPECT_EQ(OsSocketSendTo(sender.s, "x", 1, BROADCAST, listener.Port()), -1);
    EXPECT_EQ(OsGetLastError(), static_cast<uint32_t>(OS_WSAEACCES));
    ASSERT_TRUE(OsSocketSetBroadcast(sender.s, true));
    ASSERT_EQ(OsSocketSendTo(sender.s, "hello", 5, BROADCAST, listener.Port()), 5);
    ASSERT_EQ(OsSocketWait(listener.s, false, 2000), 1);
    char buf[16] = {0};
    uint32_t ip = 0;
    // Passing nullptr shows that the port output of a receive is optional.
    ASSERT_EQ(OsSocketRecvFrom(listener.s, buf, sizeof buf, &ip, nullptr), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(ip, LOOPBACK);
}

TEST(NetSockets, TcpConnectSendAndClose)
{
    Socket server(OS_SOCK_STREAM);
    ASSERT_TRUE(OsSocketBind(server.s, LOOPBACK, 0));
    ASSERT_TRUE(OsSocketListen(server.s, 1));
    Socket client(OS_SOCK_STREAM);
    ASSERT_TRUE(OsSocketConnect(client.s, LOOPBACK, server.Port()));
    uint32_t ip = 0;
    // peer is a plain OsSocket, not a TestSocket, so the test shuts it down and closes it itself
    // below.
    OsSocket peer = OsSocketAccept(server.s, &ip, nullptr);
    ASSERT_NE(peer, OS_INVALID_SOCKET);
    EXPECT_EQ(ip, LOOPBACK);

    ASSERT_EQ(OsSocketSend(client.s, "abc", 3), 3);
    char buf[8] = {0};
    ASSERT_EQ(OsSocketWait(peer, false, 2000), 1);
    ASSERT_EQ(OsSocketRecv(peer, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");

    // The peer goes away: the reader sees the end, the writer an error and
    // no signal.
    ASSERT_TRUE(OsSocketShutdown(peer, 2));
    ASSERT_TRUE(OsSocketClose(peer));
    ASSERT_EQ(OsSocketWait(client.s, false, 2000), 1);
    // A receive that returns 0 is the orderly end of the stream.
    EXPECT_EQ(OsSocketRecv(client.s, buf, sizeof buf), 0);
    int32_t sent = 0;
    // The first sends after the close can still succeed; up to 50 tries give the reset time to
    // arrive, and the loop stops at the first -1. A broken-pipe signal would end the test process
    // here, so reaching the check shows that none was raised.
    for (int i = 0; i < 50 && sent >= 0; ++i)
        sent = OsSocketSend(client.s, "more", 4);
    EXPECT_EQ(sent, -1);
    uint32_t code = OsGetLastError();
    // Either code counts as the peer having gone away.
    EXPECT_TRUE(code == OS_WSAECONNRESET || code == OS_WSAECONNABORTED) << code;
}

TEST(NetSockets, ErrorsCarryWinsockNumbers)
{
    // A port nobody listens on: refused.
    Socket probe(OS_SOCK_STREAM);
    ASSERT_TRUE(OsSocketBind(probe.s, LOOPBACK, 0));
    uint16_t closed = probe.Port();
    // Closing the bound probe frees its port, so nothing listens there; probe.s is then set to
    // invalid to mark it as already closed.
    OsSocketClose(probe.s);
    probe.s = OS_INVALID_SOCKET;
    Socket client(OS_SOCK_STREAM);
    EXPECT_FALSE(OsSocketConnect(client.s, LOOPBACK, closed));
    EXPECT_EQ(OsGetLastError(), static_cast<uint32_t>(OS_WSAECONNREFUSED));

    // A port in use.
    Socket a(OS_SOCK_DGRAM), b(OS_SOCK_DGRAM);
    ASSERT_TRUE(OsSocketBind(a.s, LOOPBACK, 0));
    // Binding a second socket to a port in use fails with the Winsock address-in-use number.
    EXPECT_FALSE(OsSocketBind(b.s, LOOPBACK, a.Port()));
    EXPECT_EQ(OsGetLastError(), static_cast<uint32_t>(OS_WSAEADDRINUSE));

    // A wait with nothing to receive times out.
    EXPECT_EQ(OsSocketWait(a.s, false, 10), 0);
}

TEST(NetSockets, ResolverSeam)
{
    // A lambda without captures converts to the plain function pointer that OsSetResolver takes.
    OsSetResolver([](const char* host, uint32_t* ip) -> uint32_t {
        if (strcmp(host, "unit7") != 0)
            return OS_WSANO_DATA;
        *ip = 0x0302010A;
        return 0;
    });
    uint32_t ip = 0;
    EXPECT_TRUE(OsResolveHost("unit7", &ip));
    EXPECT_EQ(ip, 0x0302010Au);
    EXPECT_FALSE(OsResolveHost("other", &ip));
    EXPECT_EQ(OsGetLastError(), static_cast<uint32_t>(OS_WSANO_DATA));
    // Reset so that later tests use the system resolver again.
    OsSetResolver(nullptr);
}

} // namespace
