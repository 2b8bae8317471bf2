// A wait on one socket that another thread can end early: the waiting thread
// blocks in one system wait until a datagram (or an error) is there, another
// thread calls Wake, or the time is up. Wake counts even when nobody waits
// yet: the next wait then ends at once, so no wake-up is lost. With a
// receive that never blocks, a thread drains what the wait found and sleeps
// again only when the socket is empty.
#pragma once

#include "osnet.h"

#include <cstdint>

class OsSocketWaiter
{
public:
    OsSocketWaiter();
    ~OsSocketWaiter();
    OsSocketWaiter(const OsSocketWaiter&) = delete;
    OsSocketWaiter& operator=(const OsSocketWaiter&) = delete;

    // False when the system gave no wake-up object; Wait then waits for the
    // socket and the time only.
    bool Valid() const { return fd_ >= 0; }
    // Any thread.
    void Wake();
    // 1 the socket can be read (or has an error to report), 0 woken or timed
    // out, -1 an error of the wait (the last error set).
    int Wait(OsSocket s, uint32_t ms);

private:
    int fd_ = -1;
};
