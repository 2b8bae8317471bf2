#include "ossocketwaiter.h"

#include "oserror.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

OsSocketWaiter::OsSocketWaiter() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

OsSocketWaiter::~OsSocketWaiter()
{
    if (fd_ >= 0)
        close(fd_);
}

void OsSocketWaiter::Wake()
{
    if (fd_ < 0)
        return;
    const uint64_t one = 1;
    // A full counter (never reached) still leaves the object readable.
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

int OsSocketWaiter::Wait(OsSocket s, uint32_t ms)
{
    pollfd p[2] = {{s, POLLIN, 0}, {fd_, POLLIN, 0}};
    const int rc = poll(p, fd_ >= 0 ? 2 : 1, ms > INT32_MAX ? -1 : static_cast<int>(ms));
    if (rc < 0) {
        // A signal ends the wait like a wake-up; the caller looks again.
        if (errno == EINTR)
            return 0;
        OsSetLastErrno(errno, true);
        return -1;
    }
    if (rc > 0 && (p[1].revents & POLLIN)) {
        uint64_t count;
        while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    if (p[0].revents & POLLNVAL) {
        OsSetLastErrno(EBADF, true);
        return -1;
    }
    // An error or hang-up is "ready": the next receive reports it.
    return p[0].revents != 0 ? 1 : 0;
}
