/*
 * Checks the process's network view by listing its interfaces. Exactly one may exist, it must be
 * named lo, and a datagram socket's SIOCGIFFLAGS query must report it up.
 * KdrNetnsEnvironment::SetUp runs this check and fails with the returned reason when it does not
 * hold.
 */
#include "netns_guard.h"

#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

bool KdrInPrivateNetns(std::string* why)
{
    struct if_nameindex* list = if_nameindex();
    if (!list) {
        *why = "the network interfaces cannot be listed";
        return false;
    }
    // Collects every non-loopback name, comma-separated, so the message lists all of them at once.
    std::string others;
    bool sawLoopback = false;
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
        if (strcmp(i->if_name, "lo") == 0)
            sawLoopback = true;
        else
            others += std::string(others.empty() ? "" : ", ") + i->if_name;
    }
    if_freenameindex(list);
    // Extra interfaces are reported before a missing loopback, so a namespace with both problems
    // names the extra interfaces.
    if (!others.empty()) {
        *why = "interfaces other than loopback are present (" + others + ")";
        return false;
    }
    if (!sawLoopback) {
        *why = "there is no loopback interface";
        return false;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    strcpy(request.ifr_name, "lo");
    // A socket that cannot be opened counts as loopback being down rather than as a separate
    // error.
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP);
    if (s >= 0)
        close(s);
    if (!up) {
        *why = "loopback is not up";
        return false;
    }
    return true;
}

void KdrNetnsEnvironment::SetUp()
{
    std::string why;
    if (!KdrInPrivateNetns(&why))
        GTEST_FAIL() << "This test uses the network and must run inside a private network "
                        "namespace (tests/netns/run-in-netns.sh <test binary>), but "
                     << why << ". Nothing was sent.";
}
