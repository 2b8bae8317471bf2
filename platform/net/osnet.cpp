/*
 * Maps WinSock-style socket calls onto POSIX IPv4 sockets. Each wrapper builds or reads a
 * sockaddr_in through makeAddress and takeAddress, and retries calls that a signal interrupted. On
 * failure it stores errno as the last error through fail or failCount, then returns false or -1 to
 * fit its result type. Name look-ups go to the hook when one is set, and otherwise to the system
 * resolver.
 */
#include "osnet.h"

#include "oserror.h"
#include "osprocess.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// Atomic, so OsSetResolver may run while other threads look names up. The release store pairs with
// the acquire load, so writes made before the store are visible to the thread that loads the hook.
std::atomic<OsResolverHook> resolver{nullptr};

// Records errno at once, before another call can change it, and returns false so a wrapper can end
// with return fail().
bool fail()
{
    OsSetLastErrno(errno, true);
    return false;
}

// The same for calls that return a count: -1.
int32_t failCount()
{
    OsSetLastErrno(errno, true);
    return -1;
}

// Stored as given, without byte swapping, because callers pass network order. sin_zero stays zero
// from the value initialisation.
sockaddr_in makeAddress(uint32_t ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = port;
    return a;
}

// A null out pointer is skipped.
void takeAddress(const sockaddr_in& a, uint32_t* ip, uint16_t* port)
{
    if (ip)
        *ip = a.sin_addr.s_addr;
    if (port)
        *port = a.sin_port;
}

// poll that resumes after a signal with the time that is left.
int pollFor(int fd, short events, uint32_t ms, short* revents)
{
    // The deadline is measured on the monotonic clock from the first try. Example: ms 1000 and a
    // signal after 300 ms, so poll resumes with 700.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t spent =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        // Once the time is spent, poll runs with 0 for a single check; a negative timeout would
        // wait forever.
        int left = spent >= ms ? 0 : static_cast<int>(ms - spent);
        pollfd p{fd, events, 0};
        int rc = poll(&p, 1, left);
        // Only EINTR retries. Any other failure returns -1 with errno still set.
        if (rc < 0 && errno == EINTR)
            continue;
        *revents = p.revents;
        return rc;
    }
}

// Any getaddrinfo code not listed here counts as unrecoverable.
uint32_t lookUpError(int rc)
{
    switch (rc) {
    case EAI_NONAME:
        return OS_WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return OS_WSATRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return OS_WSANO_DATA;
    case EAI_MEMORY:
        return OS_WSAENOBUFS;
    default:
        return OS_WSANO_RECOVERY;
    }
}

} // namespace

bool OsNetStartup()
{
    OsIgnoreSigpipe();
    return true;
}

OsSocket OsSocketCreate(OsSocketType type)
{
    // Any type other than OS_SOCK_STREAM gives a UDP socket.
    int kind = type == OS_SOCK_STREAM ? SOCK_STREAM : SOCK_DGRAM;
    int proto = type == OS_SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    int s = socket(AF_INET, kind | SOCK_CLOEXEC, proto);
    if (s < 0) {
        fail();
        return OS_INVALID_SOCKET;
    }
    return s;
}

bool OsSocketClose(OsSocket s)
{
    // The descriptor is gone even when close reports an error.
    if (close(s) != 0 && errno != EINTR)
        return fail();
    return true;
}

bool OsSocketBind(OsSocket s, uint32_t ip, uint16_t port)
{
    sockaddr_in a = makeAddress(ip, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return fail();
    return true;
}

bool OsSocketSetBroadcast(OsSocket s, bool on)
{
    int v = on ? 1 : 0;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0)
        return fail();
    return true;
}

bool OsSocketConnect(OsSocket s, uint32_t ip, uint16_t port)
{
    sockaddr_in a = makeAddress(ip, port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return true;
    if (errno != EINTR)
        return fail();
    // Interrupted: the connection goes on; wait for its outcome.
    short revents = 0;
    // Repeats 60-second polls for as long as each one times out, so the wait for the outcome has
    // no overall limit.
    while (pollFor(s, POLLOUT, 60000, &revents) == 0) {
    }
    // Being writable does not mean being connected: SO_ERROR holds the result, 0 on success or the
    // errno that ended the attempt.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return fail();
    if (err != 0) {
        OsSetLastErrno(err, true);
        return false;
    }
    return true;
}

bool OsSocketListen(OsSocket s, int backlog)
{
    if (listen(s, backlog) != 0)
        return fail();
    return true;
}

OsSocket OsSocketAccept(OsSocket s, uint32_t* ip, uint16_t* port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int c;
    do
        c = accept4(s, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    while (c < 0 && errno == EINTR);
    if (c < 0) {
        fail();
        return OS_INVALID_SOCKET;
    }
    // The peer's address is handed out only for an accepted connection.
    takeAddress(a, ip, port);
    return c;
}

bool OsSocketShutdown(OsSocket s, int how)
{
    // Any how other than 0 or 1 shuts down both directions.
    int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    if (shutdown(s, h) != 0)
        return fail();
    return true;
}

bool OsSocketLocalAddress(OsSocket s, uint32_t* ip, uint16_t* port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return fail();
    takeAddress(a, ip, port);
    return true;
}

int32_t OsSocketSend(OsSocket s, const void* buf, uint32_t count)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, even
    // without OsNetStartup.
    ssize_t n;
    do
        n = send(s, buf, count, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return failCount();
    return static_cast<int32_t>(n);
}

int32_t OsSocketRecv(OsSocket s, void* buf, uint32_t size)
{
    ssize_t n;
    do
        n = recv(s, buf, size, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return failCount();
    return static_cast<int32_t>(n);
}

int32_t OsSocketSendTo(OsSocket s, const void* buf, uint32_t count, uint32_t ip, uint16_t port)
{
    sockaddr_in a = makeAddress(ip, port);
    ssize_t n;
    do
        n = sendto(s, buf, count, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return failCount();
    return static_cast<int32_t>(n);
}

int32_t OsSocketRecvFrom(OsSocket s, void* buf, uint32_t size, uint32_t* ip, uint16_t* port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n;
    do
        n = recvfrom(s, buf, size, 0, reinterpret_cast<sockaddr*>(&a), &len);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return failCount();
    takeAddress(a, ip, port);
    return static_cast<int32_t>(n);
}

int32_t OsSocketRecvDatagram(OsSocket s, void* buf, uint32_t size, uint32_t* ip, uint16_t* port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n;
    // MSG_TRUNC makes recvfrom return the datagram's real length. Example: a 2000-byte datagram
    // into a 1500-byte buffer copies 1500 bytes and returns 2000.
    do
        n = recvfrom(s, buf, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return failCount();
    takeAddress(a, ip, port);
    // Clamped, so a length beyond int32_t's range never comes back negative.
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

int OsSocketWait(OsSocket s, bool forWrite, uint32_t ms)
{
    short revents = 0;
    int rc = pollFor(s, forWrite ? POLLOUT : POLLIN, ms, &revents);
    if (rc < 0)
        return failCount();
    // POLLNVAL means the descriptor is not open. poll itself succeeded, so EBADF is set here by
    // hand.
    if (rc > 0 && (revents & POLLNVAL) != 0) {
        OsSetLastErrno(EBADF, true);
        return -1;
    }
    // An error or hang-up is "ready": the next call reports it.
    return rc > 0 ? 1 : 0;
}

bool OsServicePort(const char* name, const char* protocol, uint16_t* port)
{
    // getservbyname_r needs storage from the caller. The buffer doubles on ERANGE from 1024 up to
    // 65536; any other failure, or ERANGE at 65536, is reported as no data.
    std::vector<char> buf(1024);
    for (;;) {
        servent entry;
        servent* found = nullptr;
        int rc = getservbyname_r(name, protocol, &entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < 65536) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found) {
            OsSetLastError(OS_WSANO_DATA);
            return false;
        }
        *port = static_cast<uint16_t>(found->s_port);
        return true;
    }
}

bool OsResolveHost(const char* host, uint32_t* ip)
{
    // A set hook answers alone, without asking the system resolver, and its non-zero code becomes
    // the last error as given.
    if (OsResolverHook hook = resolver.load(std::memory_order_acquire)) {
        uint32_t code = hook(host, ip);
        if (code != 0) {
            OsSetLastError(code);
            return false;
        }
        return true;
    }
    // No AI_ADDRCONFIG: with only loopback up it would fail every look-up.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The SOCK_STREAM hint keeps getaddrinfo from listing each address once for every socket type.
    int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the cause is in errno. Other codes get a WinSock number together with
        // gai_strerror's text.
        if (rc == EAI_SYSTEM)
            OsSetLastErrno(errno, true);
        else
            OsSetLastErrorText(lookUpError(rc), gai_strerror(rc));
        return false;
    }
    bool found = false;
    // Stops at the first IPv4 entry and ignores the rest.
    for (addrinfo* a = list; a && !found; a = a->ai_next)
        if (a->ai_family == AF_INET) {
            *ip = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            found = true;
        }
    freeaddrinfo(list);
    if (!found)
        OsSetLastError(OS_WSANO_DATA);
    return found;
}

void OsSetResolver(OsResolverHook hook)
{
    resolver.store(hook, std::memory_order_release);
}
