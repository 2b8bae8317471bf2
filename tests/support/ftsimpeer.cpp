/*
 * Plays the far end of a sequenced-packet Unix socket. One background thread accepts a single
 * connection and reads records whose first byte gives their type. Data payloads are appended to a
 * buffer, and baud, flow and line records become text lines. Test threads wait on that state under
 * the mutex, woken by the condition variable, and send typed records back over the same
 * connection. The connection descriptor is shared with the reader thread, and the destructor joins
 * the thread before closing it.
 */
#include "ftsimpeer.h"

#include "ftsimwire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

FtSimPeer::FtSimPeer(const std::string& path) : path_(path)
{
    // Removes a socket file left from an earlier run, so bind does not fail because the path
    // exists.
    unlink(path_.c_str());
    listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    // On failure no thread is started, and the destructor still closes and unlinks.
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 4) != 0) {
        perror("FtSimPeer");
        return;
    }
    thread_ = std::thread([this] { iRun(); });
}

FtSimPeer::~FtSimPeer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    iClose();
    if (listen_ >= 0)
        close(listen_);
    unlink(path_.c_str());
}

void FtSimPeer::iRun()
{
    // The buffer holds one type byte plus up to 65536 payload bytes. A larger record on a
    // SEQPACKET socket would be cut short by recv.
    std::vector<uint8_t> record(1 + 65536);
    while (!stop_) {
        int c = conn_;
        // The thread polls the listening socket until a connection exists, then only the
        // connection, so a second client is not accepted while one is open. The 20 ms timeout lets
        // stop_ be checked regularly.
        pollfd p{c >= 0 ? c : listen_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        if (c < 0) {
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                conn_ = fd;
                changed_.notify_all();
            }
            continue;
        }
        ssize_t n = recv(c, record.data(), record.size(), MSG_DONTWAIT);
        if (n > 0)
            iTake(record.data(), static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            iClose();
    }
}

void FtSimPeer::iTake(const uint8_t* r, size_t size)
{
    char text[64];
    std::lock_guard<std::mutex> lock(mutex_);
    switch (r[0]) {
    case FTSIM_DATA:
        // Under echo the unchanged record, type byte included, is sent straight back.
        data_.append(reinterpret_cast<const char*>(r + 1), size - 1);
        if (echo) {
            int c = conn_;
            if (c >= 0)
                send(c, r, size, MSG_NOSIGNAL);
        }
        break;
    case FTSIM_BAUD:
        // The baud rate arrives as 32 bits, low byte first. For example, bytes 00 C2 01 00 give
        // 0x01C200, recorded as "B 115200".
        snprintf(text, sizeof text, "B %u",
                 static_cast<unsigned>(r[1] | r[2] << 8 | r[3] << 16 |
                                       static_cast<uint32_t>(r[4]) << 24));
        controls_.push_back(text);
        break;
    case FTSIM_FLOW:
        // A 16-bit value, low byte first, is followed by two single bytes, all in hex.
        snprintf(text, sizeof text, "F %04X %02X %02X", static_cast<unsigned>(r[1] | r[2] << 8),
                 r[3], r[4]);
        controls_.push_back(text);
        break;
    case FTSIM_LINES:
        snprintf(text, sizeof text, "L %u", r[1]);
        controls_.push_back(text);
        break;
    default:
        break;
    }
    // Waiters are woken even for unknown types, and each re-checks its own condition.
    changed_.notify_all();
}

bool FtSimPeer::WaitConnected(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return conn_ >= 0; });
}

std::string FtSimPeer::TakeData(size_t count, int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits up to ms for count bytes, then hands over everything buffered (fewer on timeout,
    // possibly more than count) and empties the buffer.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return data_.size() >= count; });
    std::string d;
    d.swap(data_);
    return d;
}

std::vector<std::string> FtSimPeer::Controls(size_t count, int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return controls_.size() >= count; });
    // Returns a copy and keeps the list, so later calls count from the start until ClearControls
    // runs.
    return controls_;
}

void FtSimPeer::ClearControls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.clear();
}

void FtSimPeer::iSend(uint8_t type, const void* payload, size_t size)
{
    std::vector<uint8_t> r(1 + size);
    r[0] = type;
    if (size)
        memcpy(r.data() + 1, payload, size);
    // With no connection the record is dropped without notice.
    int c = conn_;
    if (c >= 0)
        send(c, r.data(), r.size(), MSG_NOSIGNAL);
}

void FtSimPeer::SendData(const std::string& bytes)
{
    // Long data is split into chunks of FTSIM_MAX_PAYLOAD, each sent as its own data record.
    for (size_t at = 0; at < bytes.size(); at += FTSIM_MAX_PAYLOAD)
        iSend(FTSIM_DATA, bytes.data() + at,
              std::min<size_t>(FTSIM_MAX_PAYLOAD, bytes.size() - at));
}

void FtSimPeer::SendModem(uint8_t status)
{
    iSend(FTSIM_MODEM, &status, 1);
}

void FtSimPeer::SendFault(uint32_t status)
{
    // The status is sent low byte first.
    uint8_t b[4] = {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
                    static_cast<uint8_t>(status >> 16), static_cast<uint8_t>(status >> 24)};
    iSend(FTSIM_FAULT, b, 4);
}

void FtSimPeer::SendUnplug()
{
    iSend(FTSIM_UNPLUG, nullptr, 0);
}

void FtSimPeer::Disconnect()
{
    // The reading thread sees the end and closes the descriptor itself.
    int c = conn_;
    if (c >= 0)
        shutdown(c, SHUT_RDWR);
}

void FtSimPeer::iClose()
{
    // The exchange lets only one caller get a given descriptor to close, even when the thread and
    // the destructor both call this.
    int c = conn_.exchange(-1);
    if (c >= 0)
        close(c);
}
