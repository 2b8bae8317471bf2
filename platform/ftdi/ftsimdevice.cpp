/*
 * Builds the simulated device list from KDR_FTDI_SIM_DEVICES and serves each open device over a
 * SOCK_SEQPACKET connection. Nothing runs in the background: every public call takes the lock and
 * first pumps waiting records off the socket with nonblocking receives. iTake turns those records
 * into queued bytes, modem bits, a fault status or an unplug. Then iStatus decides whether the
 * call fails before doing its own work. Outgoing data and line settings go through iSend, which
 * waits for socket room only until a deadline.
 */
#include "ftsimdevice.h"

#include "ftsimwire.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// Control messages wait this long for room before the link counts as broken.
constexpr uint32_t CONTROL_TMO = 1000;
// Bytes taken from the socket ahead of the reader.
constexpr uint32_t QUEUE_LIMIT = 1u << 20;

uint64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int msLeft(uint64_t deadline)
{
    uint64_t now = nowMs();
    // Clamps to 0 once the deadline has passed, so callers can test for 0 to mean expired.
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// Keeps empty fields, so "a||b" gives three parts and a trailing separator gives an empty last
// part.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool parseHex(const std::string& text, uint32_t* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 16);
    // Trailing characters or a value past 32 bits reject the text, and *value is left as it was,
    // so the caller's default stays.
    if (errno != 0 || *end != 0 || v > 0xFFFFFFFFul)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool isSocket(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

std::vector<FtSimEntry> FtSimAttachedDevices()
{
    std::vector<FtSimEntry> list;
    const char* env = getenv("KDR_FTDI_SIM_DEVICES");
    if (!env)
        return list;
    uint32_t number = 0;
    for (const std::string& item : split(env, ';')) {
        if (item.empty())
            continue;
        // Counts every nonempty item, including ones skipped later, so with "x|a|/s1;y|b|/s2" the
        // default locations are 1 and 2 even if /s1 is missing.
        number++;
        std::vector<std::string> f = split(item, '|');
        if (f.size() < 3 || f[2].empty())
            continue;
        FtSimEntry e;
        // One byte shorter than the field, which leaves room for the terminator in
        // FtDeviceListInfoNode.
        e.serial = f[0].substr(0, FT_SERIAL_SIZE - 1);
        e.description = f[1].substr(0, FT_DESCRIPTION_SIZE - 1);
        e.socketPath = f[2];
        e.id = (static_cast<uint32_t>(FT_KDR_VENDOR) << 16) | FT_KDR_PRODUCT;
        e.location = number;
        if (f.size() > 3)
            parseHex(f[3], &e.id);
        if (f.size() > 4)
            parseHex(f[4], &e.location);
        if (isSocket(e.socketPath))
            list.push_back(e);
    }
    return list;
}

FtStatus FtSimDevice::Connect(const FtSimEntry& entry, FtSimDevice** device)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminator must fit in sun_path; the memcpy below copies size + 1 bytes.
    if (entry.socketPath.size() >= sizeof addr.sun_path)
        return FT_DEVICE_NOT_OPENED;
    memcpy(addr.sun_path, entry.socketPath.c_str(), entry.socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return FT_INSUFFICIENT_RESOURCES;
    int r;
    do {
        r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        close(fd);
        return FT_DEVICE_NOT_OPENED;
    }
    *device = new FtSimDevice(entry, fd);
    return FT_OK;
}

// record_ holds one received message: a type byte and up to 65536 payload bytes.
FtSimDevice::FtSimDevice(const FtSimEntry& entry, int fd)
    : entry_(entry), fd_(fd), record_(1 + 65536)
{
}

FtSimDevice::~FtSimDevice()
{
    close(fd_);
}

void FtSimDevice::iTake(const uint8_t* record, size_t size)
{
    if (size == 0)
        return;
    const uint8_t* p = record + 1;
    size_t n = size - 1;
    switch (record[0]) {
    case FTSIM_DATA:
        // When everything queued has already been read, the buffer is emptied before appending so
        // it does not keep growing.
        if (rxHead_ && rxHead_ == rx_.size()) {
            rx_.clear();
            rxHead_ = 0;
        }
        rx_.insert(rx_.end(), p, p + n);
        break;
    case FTSIM_MODEM:
        // Records shorter than their payload are ignored; the fault status is a little-endian u32,
        // and 0 clears it.
        if (n >= 1)
            modem_ = p[0];
        break;
    case FTSIM_FAULT:
        if (n >= 4)
            fault_ = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        break;
    case FTSIM_UNPLUG:
        unplugged_ = true;
        break;
    default:
        // Unknown records are the unit's business; the stream goes on.
        break;
    }
}

void FtSimDevice::iPump(uint32_t enough)
{
    // The unit may send faster than the host reads: what is queued stays
    // bounded, as a real bridge's buffer is, and the rest waits in the socket.
    while (!unplugged_ && iQueued() < enough) {
        ssize_t n = recv(fd_, record_.data(), record_.size(), MSG_DONTWAIT);
        if (n > 0) {
            iTake(record_.data(), static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            unplugged_ = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            unplugged_ = true;
        break;
    }
}

void FtSimDevice::iWaitReadable(uint64_t deadline)
{
    int left = msLeft(deadline);
    if (left == 0)
        return;
    pollfd p{fd_, POLLIN, 0};
    // The poll result is ignored; the caller's loop pumps again and rechecks the deadline.
    poll(&p, 1, left);
}

FtStatus FtSimDevice::iStatus() const
{
    // An unplug outranks any fault the unit reported.
    if (unplugged_)
        return FT_IO_ERROR;
    return fault_;
}

FtStatus FtSimDevice::iSend(uint8_t type, const void* payload, uint32_t size, uint64_t deadline,
                            bool* timedOut)
{
    // Callers keep size at most FTSIM_MAX_PAYLOAD, which this buffer is sized for.
    uint8_t record[1 + FTSIM_MAX_PAYLOAD];
    record[0] = type;
    if (size)
        memcpy(record + 1, payload, size);
    *timedOut = false;
    for (;;) {
        ssize_t n = send(fd_, record, size + 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return FT_OK;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            unplugged_ = true;
            return FT_IO_ERROR;
        }
        // A full socket is not an error: it polls for room until the deadline, then reports the
        // time-out through *timedOut with FT_OK, so Write can return a partial count.
        int left = msLeft(deadline);
        if (left == 0) {
            *timedOut = true;
            return FT_OK;
        }
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, left);
    }
}

FtStatus FtSimDevice::Read(void* buffer, uint32_t count, uint32_t* returned)
{
    std::lock_guard<std::mutex> lock(mutex_);
    *returned = 0;
    // With a read time-out of 0 the deadline is already reached, so one pump runs and whatever is
    // queued is returned.
    uint64_t deadline = nowMs() + readTmo_;
    for (;;) {
        // Pumps at least count bytes, so a request larger than QUEUE_LIMIT can still be met.
        iPump(count > QUEUE_LIMIT ? count : QUEUE_LIMIT);
        // A fault or unplug fails the read even when bytes are queued.
        if (FtStatus s = iStatus())
            return s;
        if (iQueued() >= count || msLeft(deadline) == 0)
            break;
        iWaitReadable(deadline);
    }
    uint32_t n = iQueued() < count ? iQueued() : count;
    if (n)
        memcpy(buffer, rx_.data() + rxHead_, n);
    rxHead_ += n;
    if (rxHead_ == rx_.size()) {
        rx_.clear();
        rxHead_ = 0;
    } else if (rxHead_ > 65536 && rxHead_ >= rx_.size() / 2) {
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rxHead_));
        rxHead_ = 0;
    }
    *returned = n;
    return FT_OK;
}

FtStatus FtSimDevice::Write(const void* buffer, uint32_t count, uint32_t* written)
{
    std::lock_guard<std::mutex> lock(mutex_);
    *written = 0;
    // Pumping first lets a fault or unplug the unit already sent fail the write before anything
    // goes out.
    iPump(QUEUE_LIMIT);
    if (FtStatus s = iStatus())
        return s;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    uint64_t deadline = nowMs() + writeTmo_;
    uint32_t sent = 0;
    while (sent < count) {
        // Splits into records of at most 4096 bytes: 10000 bytes go as 4096, 4096 and 1808, and on
        // a time-out *written counts only whole records sent.
        uint32_t chunk = count - sent < FTSIM_MAX_PAYLOAD ? count - sent : FTSIM_MAX_PAYLOAD;
        bool timedOut;
        if (FtStatus s = iSend(FTSIM_DATA, p + sent, chunk, deadline, &timedOut))
            return s;
        if (timedOut)
            break;
        sent += chunk;
    }
    *written = sent;
    return FT_OK;
}

FtStatus FtSimDevice::QueueStatus(uint32_t* rxQueue)
{
    std::lock_guard<std::mutex> lock(mutex_);
    iPump(QUEUE_LIMIT);
    if (FtStatus s = iStatus())
        return s;
    *rxQueue = iQueued();
    return FT_OK;
}

FtStatus FtSimDevice::ModemStatus(uint32_t* status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    iPump(QUEUE_LIMIT);
    if (FtStatus s = iStatus())
        return s;
    *status = modem_;
    return FT_OK;
}

FtStatus FtSimDevice::SetTimeouts(uint32_t readMs, uint32_t writeMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    iPump(QUEUE_LIMIT);
    if (FtStatus s = iStatus())
        return s;
    readTmo_ = readMs;
    writeTmo_ = writeMs;
    return FT_OK;
}

FtStatus FtSimDevice::SetLine(uint8_t line, bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    iPump(QUEUE_LIMIT);
    if (FtStatus s = iStatus())
        return s;
    // lines_ keeps every line bit, and the whole byte is sent, so the unit always gets the full
    // line state. It is updated even when the send fails.
    lines_ = on ? static_cast<uint8_t>(lines_ | line) : static_cast<uint8_t>(lines_ & ~line);
    bool timedOut;
    FtStatus s = iSend(FTSIM_LINES, &lines_, 1, nowMs() + CONTROL_TMO, &timedOut);
    // A control record that finds no room within CONTROL_TMO is reported as FT_IO_ERROR.
    return s ? s : timedOut ? FT_IO_ERROR : FT_OK;
}

FtStatus FtSimDevice::SetBaud(uint32_t baud)
{
    std::lock_guard<std::mutex> lock(mutex_);
    iPump(QUEUE_LIMIT);
    if (FtStatus s = iStatus())
        return s;
    if (baud == 0 || baud > 3000000)
        return FT_INVALID_BAUD_RATE;
    // Little-endian: 921600 is 0x000E1000, sent as 00 10 0E 00.
    uint8_t b[4] = {static_cast<uint8_t>(baud), static_cast<uint8_t>(baud >> 8),
                    static_cast<uint8_t>(baud >> 16), static_cast<uint8_t>(baud >> 24)};
    bool timedOut;
    FtStatus s = iSend(FTSIM_BAUD, b, 4, nowMs() + CONTROL_TMO, &timedOut);
    return s ? s : timedOut ? FT_IO_ERROR : FT_OK;
}

FtStatus FtSimDevice::SetFlow(uint16_t flow, uint8_t xon, uint8_t xoff)
{
    std::lock_guard<std::mutex> lock(mutex_);
    iPump(QUEUE_LIMIT);
    if (FtStatus s = iStatus())
        return s;
    // The flow mode is not checked here; the unit receives it as given.
    uint8_t b[4] = {static_cast<uint8_t>(flow), static_cast<uint8_t>(flow >> 8), xon, xoff};
    bool timedOut;
    FtStatus s = iSend(FTSIM_FLOW, b, 4, nowMs() + CONTROL_TMO, &timedOut);
    return s ? s : timedOut ? FT_IO_ERROR : FT_OK;
}

FtStatus FtSimDevice::Purge(uint32_t mask)
{
    std::lock_guard<std::mutex> lock(mutex_);
    iPump(QUEUE_LIMIT);
    if (FtStatus s = iStatus())
        return s;
    // Only the receive queue is local; written data is already in the socket, so FT_PURGE_TX
    // changes nothing.
    if (mask & FT_PURGE_RX) {
        rx_.clear();
        rxHead_ = 0;
    }
    return FT_OK;
}

FtStatus FtSimDevice::Check()
{
    std::lock_guard<std::mutex> lock(mutex_);
    iPump(QUEUE_LIMIT);
    return iStatus();
}
