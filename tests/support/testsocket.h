// A test's socket, closed at the end of its scope, and the datagram socket
// most network tests start from: bound to 127.0.0.1 on a free port. Header
// only: its users link GoogleTest and the net layer.
#pragma once

#include "osnet.h"

#include <gtest/gtest.h>

#include <cstdint>

constexpr uint32_t kTestLoopback = 0x0100007F; // 127.0.0.1 as stored

struct TestSocket {
    explicit TestSocket(OsSocketType type) : s(OsSocketCreate(type)) {}
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;
    ~TestSocket()
    {
        if (s != OS_INVALID_SOCKET)
            OsSocketClose(s);
    }
    uint16_t Port() const
    {
        uint32_t ip = 0;
        uint16_t port = 0;
        EXPECT_TRUE(OsSocketLocalAddress(s, &ip, &port));
        return port;
    }
    OsSocket s;
};

struct LoopbackSocket : TestSocket {
    LoopbackSocket() : TestSocket(OS_SOCK_DGRAM)
    {
        EXPECT_NE(s, OS_INVALID_SOCKET);
        EXPECT_TRUE(OsSocketBind(s, kTestLoopback, 0));
    }
};
