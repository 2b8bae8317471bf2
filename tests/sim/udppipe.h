// A manager's UDP socket on 127.0.0.1 talking to one unit address, and the
// link engine of a manager stand-in over it.
#pragma once

#include "mgrlink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Builds an IPv4 socket address from dotted text and a host-order port, putting the port in
// network order.
inline sockaddr_in Address(const char* ip, u16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    a.sin_port = htons(port);
    return a;
}

class UdpPipe
{
public:
    explicit UdpPipe(const char* unit = "127.0.0.2", u16 port = 20070) : unit_(Address(unit, port))
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in me = Address("127.0.0.1", 0);
        bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
        socklen_t n = sizeof me;
        getsockname(fd, reinterpret_cast<sockaddr*>(&me), &n);
        localPort = ntohs(me.sin_port);
    }
    ~UdpPipe() { close(fd); }
    void Send(const u8* b, u32 n)
    {
        sendto(fd, b, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&unit_), sizeof unit_);
    }
    // Returns 0 after ms without data, on a receive error, for an empty datagram, or when the
    // sender's IP differs from the unit's. Only the address is compared, not the port.
    u32 Recv(u8* b, u32 cap, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return 0;
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t r = recvfrom(fd, b, cap, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (r <= 0 || from.sin_addr.s_addr != unit_.sin_addr.s_addr)
            return 0;
        return u32(r);
    }
    // The lambdas capture this, so the pipe must outlive the returned link.
    MgrLink Link(u32 timerBase = 0)
    {
        return MgrLink(
            false, [this](const u8* b, u32 n) { Send(b, n); },
            [this](u8* b, u32 cap, int ms) { return Recv(b, cap, ms); }, timerBase);
    }
    int fd = -1;
    u16 localPort = 0;

private:
    sockaddr_in unit_;
};
