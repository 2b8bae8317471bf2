/*
 * Maps COM port numbers to device paths, opens and locks serial devices, builds termios settings,
 * and moves bytes with non-blocking read and write plus poll. Each read or write fixes one
 * absolute deadline on the monotonic clock, and waitFor spends only what is left of it, so a call
 * never waits longer than its ms in total. Every failure sets the last error through
 * OsSetLastErrno or OsSetLastError before returning -1 or false. Modem-line calls go through an
 * atomic pointer to a table of two function pointers; OsSetModemLines swaps the table, and each
 * call loads it again.
 */
#include "osserial.h"

#include "oserror.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

// Majors of the Unix98 pseudo-terminal slaves.
constexpr unsigned PTY_SLAVE_MAJOR_FIRST = 136;
constexpr unsigned PTY_SLAVE_MAJOR_LAST = 143;

// Milliseconds on the monotonic clock, so deadlines do not move when the wall clock is set; e.g.
// tv_sec 5 and tv_nsec 250000000 give 5250.
uint64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Clamped to 0 once the deadline has passed; that 0 is what makes waitFor, and through it the read
// and write loops, stop.
int msLeft(uint64_t deadline)
{
    uint64_t now = nowMs();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// Waits for the descriptor; 1 ready, 0 time over, -1 error or hang-up (last
// error set).
int waitFor(int fd, short events, uint64_t deadline)
{
    // Each pass recomputes the time left, so a retry after EINTR waits only for what remains, not
    // the full span again.
    for (;;) {
        int left = msLeft(deadline);
        if (left == 0)
            return 0;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, left);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            OsSetLastErrno(errno);
            return -1;
        }
        // A poll timeout goes back to the top, where msLeft normally finds the deadline reached
        // and returns 0.
        if (r == 0)
            continue;
        // The asked event wins even when POLLHUP or POLLERR come with it, so data already queued
        // is still read before the hang-up is reported.
        if (p.revents & events)
            return 1;
        if (p.revents & POLLNVAL) {
            OsSetLastErrno(EBADF);
            return -1;
        }
        // Hang-up or error without data: the device is gone.
        OsSetLastErrno(EIO);
        return -1;
    }
}

// BREAK starts or ends a break; any other value sets or clears one modem bit, DTR for OS_LINE_DTR
// and RTS for the rest. ENOTTY, a device without modem control such as a pseudo-terminal, counts
// as success; errno is looked at only when r is non-zero.
bool defaultSetLine(int fd, OsModemLine line, bool on)
{
    int r;
    if (line == OS_LINE_BREAK) {
        r = ioctl(fd, on ? TIOCSBRK : TIOCCBRK);
    } else {
        int bits = line == OS_LINE_DTR ? TIOCM_DTR : TIOCM_RTS;
        r = ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
    }
    if (r == 0 || errno == ENOTTY)
        return true;
    OsSetLastErrno(errno);
    return false;
}

// Maps the TIOCMGET bits one by one onto the OS_MODEM values, carrier detect becoming RLSD; on
// ENOTTY the status is CTS and DSR with nothing else.
bool defaultGetStatus(int fd, uint32_t* status)
{
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) {
        if (errno == ENOTTY) {
            *status = OS_MODEM_CTS | OS_MODEM_DSR;
            return true;
        }
        OsSetLastErrno(errno);
        return false;
    }
    uint32_t s = 0;
    if (bits & TIOCM_CTS)
        s |= OS_MODEM_CTS;
    if (bits & TIOCM_DSR)
        s |= OS_MODEM_DSR;
    if (bits & TIOCM_RNG)
        s |= OS_MODEM_RING;
    if (bits & TIOCM_CAR)
        s |= OS_MODEM_RLSD;
    *status = s;
    return true;
}

const OsModemLines defaultLines{defaultSetLine, defaultGetStatus};
std::atomic<const OsModemLines*> modemLines{&defaultLines};

// Only exact table rates are accepted: 115200 gives B115200, while 14400 finds no entry and
// returns false.
bool speedOf(uint32_t baud, speed_t* speed)
{
    static const struct {
        uint32_t baud;
        speed_t speed;
    } table[] = {
        {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const auto& e : table)
        if (e.baud == baud) {
            *speed = e.speed;
            return true;
        }
    return false;
}

} // namespace

// n counts from 1: port 3 looks up KDR_COM3 and falls back to /dev/ttyS2. An empty variable counts
// as unset.
bool OsComPortPath(uint32_t n, char* buf, size_t size)
{
    if (n == 0) {
        OsSetLastError(OS_ERROR_FILE_NOT_FOUND);
        return false;
    }
    char name[32];
    snprintf(name, sizeof name, "KDR_COM%u", n);
    const char* path = getenv(name);
    int len;
    if (path && *path)
        len = snprintf(buf, size, "%s", path);
    else
        len = snprintf(buf, size, "/dev/ttyS%u", n - 1);
    // snprintf returns the length it wanted, so a result of size or more means the path was cut; a
    // size of 0 always fails here.
    if (len < 0 || static_cast<size_t>(len) >= size) {
        OsSetLastError(OS_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

int OsSerialOpen(const char* path)
{
    // O_NONBLOCK makes reads and writes return EAGAIN instead of blocking, and the read and write
    // loops turn that into poll waits.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        OsSetLastErrno(errno);
        return -1;
    }
    // The lock is advisory: it only keeps out other openers that also flock, such as a second
    // OsSerialOpen. errno is saved before close can overwrite it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK)
            OsSetLastErrorText(OS_ERROR_ACCESS_DENIED, "Access is denied: the port is in use");
        else
            OsSetLastErrno(err);
        return -1;
    }
    return fd;
}

bool OsSerialClose(int fd)
{
    // The descriptor is released whatever close reports (EINTR included).
    if (close(fd) != 0 && errno != EINTR) {
        OsSetLastErrno(errno);
        return false;
    }
    return true;
}

bool OsSerialQueues(int fd, OsSerialQueue* queue)
{
    int in = 0, out = 0;
    if (ioctl(fd, FIONREAD, &in) != 0 || ioctl(fd, TIOCOUTQ, &out) != 0) {
        OsSetLastErrno(errno);
        return false;
    }
    queue->inQueue = static_cast<uint32_t>(in);
    queue->outQueue = static_cast<uint32_t>(out);
    return true;
}

bool OsSerialProperties(int fd, OsSerialProps* props)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        OsSetLastErrno(errno);
        return false;
    }
    // Only a character device has a major worth testing; anything else gets 0, which is outside
    // the range. E.g. a device of major 136 reports 1.
    unsigned major = S_ISCHR(st.st_mode) ? major(st.st_rdev) : 0;
    props->pseudoTerminal = major >= PTY_SLAVE_MAJOR_FIRST && major <= PTY_SLAVE_MAJOR_LAST;
    return true;
}

bool OsSerialGetState(int fd, termios* t)
{
    if (tcgetattr(fd, t) != 0) {
        OsSetLastErrno(errno);
        return false;
    }
    return true;
}

bool OsSerialSetState(int fd, const termios* t)
{
    if (tcsetattr(fd, TCSANOW, t) != 0) {
        OsSetLastErrno(errno);
        return false;
    }
    return true;
}

bool OsSerialApplyLine(termios* t, const OsSerialLine& line)
{
    // The rate is looked up before any field changes, which is what leaves t unchanged for an
    // unknown rate.
    speed_t speed = 0;
    if (line.baud != 0 && !speedOf(line.baud, &speed))
        return false;
    // Binary: no line editing, echo, signals or translation either way.
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | INPCK | IGNPAR);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // Modem-status lines do not hold the port (DSR sensitivity off).
    t->c_cflag |= CREAD | CLOCAL;
    // Any value but 5, 6 or 7 gives eight data bits, e.g. 0 or 9; any stopBits but 2 gives one
    // stop bit.
    switch (line.dataBits) {
    case 5:
        t->c_cflag |= CS5;
        break;
    case 6:
        t->c_cflag |= CS6;
        break;
    case 7:
        t->c_cflag |= CS7;
        break;
    default:
        t->c_cflag |= CS8;
        break;
    }
    if (line.stopBits == 2)
        t->c_cflag |= CSTOPB;
    // Any non-zero parity other than odd is taken as even, and input parity checking goes on
    // whenever parity is used.
    if (line.parity != OS_PARITY_NONE) {
        t->c_cflag |= PARENB;
        if (line.parity == OS_PARITY_ODD)
            t->c_cflag |= PARODD;
        t->c_iflag |= INPCK;
    }
    // With one byte wanted a non-blocking read of an empty port gives EAGAIN,
    // so a read of 0 bytes is only ever the end of the line.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    t->c_cc[VSTART] = 0x11;
    t->c_cc[VSTOP] = 0x13;
    // CRTSCTS and IXON were cleared above; this sets them again as the line asks.
    OsSerialApplyFlow(t, line.ctsFlow, line.xonOut);
    if (line.baud != 0) {
        cfsetispeed(t, speed);
        cfsetospeed(t, speed);
    }
    return true;
}

// Touches only CRTSCTS and IXON, so flow control can change on settings already applied without
// redoing the framing.
void OsSerialApplyFlow(termios* t, bool ctsFlow, bool xonOut)
{
    if (ctsFlow)
        t->c_cflag |= CRTSCTS;
    else
        t->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (xonOut)
        t->c_iflag |= IXON;
    else
        t->c_iflag &= ~static_cast<tcflag_t>(IXON);
}

// With ms 500 and a first byte after 200 ms, the next wait has about 300 ms left. With ms 0 the
// first EAGAIN meets an expired deadline, and the call returns what was already buffered.
int32_t OsSerialRead(int fd, void* buf, uint32_t count, uint32_t ms)
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    uint32_t got = 0;
    uint64_t deadline = nowMs() + ms;
    while (got < count) {
        ssize_t n = read(fd, p + got, count - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Once some bytes are in, an error returns the partial count instead of -1.
        if (n < 0 && errno != EAGAIN) {
            if (got)
                return static_cast<int32_t>(got);
            OsSetLastErrno(errno);
            return -1;
        }
        if (n == 0) {
            // End of file: the other side of the line is gone.
            if (got)
                return static_cast<int32_t>(got);
            OsSetLastErrno(EIO);
            return -1;
        }
        // EAGAIN means nothing is buffered, so the call waits for input; a timeout ends the loop
        // with the count so far, possibly 0.
        int w = waitFor(fd, POLLIN, deadline);
        if (w == 0)
            break;
        if (w < 0)
            return got ? static_cast<int32_t>(got) : -1;
    }
    return static_cast<int32_t>(got);
}

// Uses the same deadline scheme as OsSerialRead. Here an error or hang-up returns -1 even after
// some bytes were sent.
int32_t OsSerialWrite(int fd, const void* buf, uint32_t count, uint32_t ms)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    uint32_t sent = 0;
    uint64_t deadline = nowMs() + ms;
    while (sent < count) {
        ssize_t n = write(fd, p + sent, count - sent);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            OsSetLastErrno(errno);
            return -1;
        }
        int w = waitFor(fd, POLLOUT, deadline);
        if (w == 0)
            break;
        if (w < 0)
            return -1;
    }
    return static_cast<int32_t>(sent);
}

// The release store pairs with the acquire loads below, so a table filled in before this call is
// seen whole by the calls that load it. The table must stay alive while it is installed.
void OsSetModemLines(const OsModemLines* seam)
{
    modemLines.store(seam ? seam : &defaultLines, std::memory_order_release);
}

bool OsSerialSetLine(int fd, OsModemLine line, bool on)
{
    return modemLines.load(std::memory_order_acquire)->setLine(fd, line, on);
}

bool OsSerialModemStatus(int fd, uint32_t* status)
{
    return modemLines.load(std::memory_order_acquire)->getStatus(fd, status);
}
