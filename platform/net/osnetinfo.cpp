/*
 * Looks up the names behind network numbers and switches a socket's blocking mode, turning each
 * system failure into a WinSock-style last error. OsServiceName retries the reentrant service
 * look-up with a growing buffer. OsHostOfAddress asks the resolver for a required name and maps
 * each resolver code to its own number. OsSocketSetNonBlocking rewrites only the non-blocking
 * status flag.
 */
#include "osnetinfo.h"

#include "oserror.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

bool OsServiceName(uint16_t port, const char* protocol, char* buf, size_t size)
{
    // The buffer doubles on each ERANGE: 1024, 2048 and so on up to 65536. An ERANGE at 65536 is
    // not retried and ends as 11004.
    std::vector<char> work(1024);
    for (;;) {
        servent entry;
        servent* found = nullptr;
        int rc = getservbyport_r(port, protocol, &entry, work.data(), work.size(), &found);
        if (rc == ERANGE && work.size() < 65536) {
            work.resize(work.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->s_name) {
            OsSetLastError(OS_WSANO_DATA);
            return false;
        }
        snprintf(buf, size, "%s", found->s_name);
        return true;
    }
}

bool OsHostOfAddress(uint32_t ip, char* buf, size_t size)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    char host[NI_MAXHOST];
    // NI_NAMEREQD: an address without a name is a failure, not its own text.
    int rc = getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                         NI_NAMEREQD);
    if (rc == 0) {
        snprintf(buf, size, "%s", host);
        return true;
    }
    switch (rc) {
    case EAI_NONAME:
        OsSetLastErrorText(OS_WSANO_DATA, gai_strerror(rc));
        break;
    case EAI_AGAIN:
        OsSetLastErrorText(OS_WSATRY_AGAIN, gai_strerror(rc));
        break;
    case EAI_MEMORY:
        OsSetLastErrorText(OS_WSAENOBUFS, gai_strerror(rc));
        break;
    // EAI_SYSTEM leaves its cause in errno, which is translated with the socket table.
    case EAI_SYSTEM:
        OsSetLastErrno(errno, true);
        break;
    default:
        OsSetLastErrorText(OS_WSANO_RECOVERY, gai_strerror(rc));
        break;
    }
    return false;
}

bool OsSocketSetNonBlocking(OsSocket s, bool on)
{
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
        OsSetLastErrno(errno, true);
        return false;
    }
    return true;
}
