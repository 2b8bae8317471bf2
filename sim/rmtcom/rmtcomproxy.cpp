/*
 * Runs a TCP server that parses the client's DLE-framed byte stream into frames, records them for
 * tests, and relays 'D' payloads to and from an optional local descriptor. Start binds and
 * listens, then starts iRun on a thread; iRun accepts one client at a time and hands it to iServe,
 * which polls the client, the wake pipe and the local channel and feeds client bytes through iTake
 * into iFrame. mutex_ guards what tests read and wait on through changed_, while sendMutex_ guards
 * client_ so Send calls from other threads write whole frames in turn. Stop sets stop_ and writes
 * the wake pipe to end the thread's poll.
 */
#include "rmtcomproxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr char kDle = 0x10;
constexpr size_t kHeader = 4;

// Encodes v as four little-endian bytes, e.g. 0x01020304 gives 04 03 02 01; used for the code of
// 'E' and the status of 'S' frames.
std::string word(uint32_t v)
{
    std::string w(4, '\0');
    for (int i = 0; i < 4; i++)
        w[i] = static_cast<char>(v >> (8 * i));
    return w;
}

// The length is cut to 16 bits, so 5121 becomes low byte 0x01 and high byte 0x14.
std::string header(char type, size_t length)
{
    std::string h;
    h += kDle;
    h += type;
    h += static_cast<char>(length & 0xFF);
    h += static_cast<char>((length >> 8) & 0xFF);
    return h;
}

// Retries after EINTR and after short writes; a zero-byte or failed write returns false.
bool writeAll(int fd, const char* p, size_t n)
{
    while (n) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

} // namespace

RmtComProxy::RmtComProxy(RmtComOptions options) : options_(std::move(options)) {}

RmtComProxy::~RmtComProxy()
{
    Stop();
}

bool RmtComProxy::Start(std::string* why)
{
    // Records the reason with the current errno and closes any listening socket, leaving listen_
    // at -1.
    auto fail = [&](const char* what) {
        if (why)
            *why = std::string(what) + ": " + strerror(errno);
        if (listen_ >= 0)
            close(listen_);
        listen_ = -1;
        return false;
    };
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(options_.port);
    // inet_pton does not set errno for a malformed address, so EINVAL is set for the text fail
    // builds.
    if (inet_pton(AF_INET, options_.bindAddress.c_str(), &a.sin_addr) != 1) {
        errno = EINVAL;
        return fail("bad bind address");
    }
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0)
        return fail("socket");
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return fail("bind");
    if (listen(listen_, 4) != 0)
        return fail("listen");
    socklen_t len = sizeof a;
    // Reads back the bound address so that with port 0 Port() reports the port the system
    // assigned.
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The pipe must exist before the thread starts, since iRun and iServe poll its read end;
    // non-blocking lets iServe's drain loop stop once it is empty.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe");
    thread_ = std::thread(&RmtComProxy::iRun, this);
    return true;
}

void RmtComProxy::Stop()
{
    // Only a started proxy has a joinable thread, so Stop after a failed Start or a second Stop
    // only closes descriptors, skipping those already at -1.
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        // stop_ is set under mutex_ before the byte is written, so whichever poll the thread is in
        // wakes and sees it.
        char b = 's';
        (void)!write(wake_[1], &b, 1);
        thread_.join();
    }
    for (int* fd : {&listen_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

bool RmtComProxy::iWait(int ms, const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock before waiting, so a condition already true returns
    // at once; false means the time ran out.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), done);
}

bool RmtComProxy::Finished()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // served_ is never reset, so this is true whenever no client is connected after the first one
    // has left.
    return served_ && !connected_;
}

bool RmtComProxy::WaitConnected(int ms)
{
    return iWait(ms, [this] { return connected_; });
}

bool RmtComProxy::WaitDisconnected(int ms)
{
    return iWait(ms, [this] { return !connected_; });
}

std::vector<RmtComFrame> RmtComProxy::Frames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

bool RmtComProxy::WaitFrames(size_t count, int ms)
{
    return iWait(ms, [this, count] { return frames_.size() >= count; });
}

std::string RmtComProxy::Data()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

bool RmtComProxy::WaitData(size_t count, int ms)
{
    return iWait(ms, [this, count] { return data_.size() >= count; });
}

size_t RmtComProxy::Junk()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return junk_;
}

uint32_t RmtComProxy::Lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void RmtComProxy::iRun()
{
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
        }
        if (!(p[0].revents & POLLIN))
            continue;
        int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // The client is served on this thread, so a further client waits in the listen backlog
        // until this one leaves.
        iServe(c);
        if (options_.once)
            return;
    }
}

void RmtComProxy::iServe(int client)
{
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        client_ = client;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        served_ = true;
        // Line state is reset for each client, while frames_, data_ and junk_ keep accumulating
        // across clients.
        lines_ = 0;
        changed_.notify_all();
    }
    // Bytes of an unfinished frame from an earlier client are dropped.
    in_.clear();
    // A descriptor from the options is adopted for each client without ownership, so iCloseLocal
    // leaves it open for the next client.
    if (options_.localFd >= 0) {
        local_ = options_.localFd;
        ownLocal_ = false;
    }
    for (;;) {
        pollfd p[3] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}, {local_, POLLIN, 0}};
        nfds_t n = local_ >= 0 ? 3 : 2;
        if (poll(p, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool stop;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop = stop_;
        }
        if (stop)
            break;
        if (p[1].revents & POLLIN) {
            char drain[16];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        // POLLHUP and POLLERR also lead to recv, so a closed or failed connection shows as 0 or -1
        // and ends the loop.
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[8192];
            ssize_t k = recv(client, buf, sizeof buf, 0);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                break;
            iTake(buf, static_cast<size_t>(k));
        }
        if (n == 3 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::string buf(options_.dataFrameMax ? options_.dataFrameMax : 5120, '\0');
            ssize_t k = read(local_, buf.data(), buf.size());
            if (k > 0) {
                buf.resize(static_cast<size_t>(k));
                SendData(buf);
            } else if (k == 0 || errno != EINTR) {
                // The device side went away: the port stays, silent.
                iCloseLocal();
            }
        }
    }
    // client_ is cleared under sendMutex_ before close, so no Send call writes to the descriptor
    // once it is released; then connected_ falls and waiters are told.
    iCloseLocal();
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        client_ = -1;
    }
    close(client);
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    changed_.notify_all();
}

// at marks the first unparsed byte; a non-DLE byte where a frame should start counts as junk and
// is skipped, and a DLE with an incomplete header or payload stops the scan, leaving those bytes
// in in_ for the next recv. Example: "ab" then 10 44 02 00 "hi" gives junk 2 and a 'D' frame "hi";
// if only 10 44 02 00 'h' had arrived, those five bytes wait.
void RmtComProxy::iTake(const char* bytes, size_t n)
{
    in_.append(bytes, n);
    size_t at = 0;
    size_t junk = 0;
    while (in_.size() - at >= 1) {
        if (in_[at] != kDle) {
            at++;
            junk++;
            continue;
        }
        if (in_.size() - at < kHeader)
            break;
        // Little-endian u16, e.g. bytes 0x01 0x14 give 0x1401, which is 5121.
        size_t length = static_cast<uint8_t>(in_[at + 2]) | static_cast<uint8_t>(in_[at + 3]) << 8;
        if (in_.size() - at < kHeader + length)
            break;
        char type = in_[at + 1];
        std::string payload = in_.substr(at + kHeader, length);
        at += kHeader + length;
        iFrame(type, payload);
    }
    in_.erase(0, at);
    if (junk) {
        std::lock_guard<std::mutex> lock(mutex_);
        junk_ += junk;
    }
}

void RmtComProxy::iFrame(char type, const std::string& payload)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back({type, payload});
        if (type == 'D')
            data_ += payload;
        // An 'R' payload is a line letter and a state byte: non-zero sets the bit, zero clears it,
        // and an unknown letter maps to 0 and changes nothing; shorter payloads are recorded but
        // leave lines_ alone.
        if (type == 'R' && payload.size() >= 2) {
            uint32_t bit = payload[0] == 'D'   ? kLineDtr
                           : payload[0] == 'R' ? kLineRts
                           : payload[0] == 'B' ? kLineBreak
                                               : 0;
            if (payload[1])
                lines_ |= bit;
            else
                lines_ &= ~bit;
        }
        changed_.notify_all();
    }
    // Replies go out after mutex_ is released, because the 'R' case calls Lines, which locks
    // mutex_ again.
    switch (type) {
    case 'O':
        if (options_.errorOnOpen)
            SendError(options_.openErrorCode, options_.openErrorText);
        else
            iOpenLocal();
        break;
    case 'R':
        if (options_.statusOnLine) {
            uint32_t lines = Lines();
            // With RTS and DTR both set, lines_ is 3 and the status is 0x30.
            SendStatus(((lines & kLineRts) ? kCts : 0) | ((lines & kLineDtr) ? kDsr : 0));
        }
        break;
    case 'D':
        // Echo applies only without a local channel; with neither, the data is only recorded.
        if (local_ >= 0)
            iToLocal(payload);
        else if (options_.echo)
            SendData(payload);
        break;
    default:
        break;
    }
}

void RmtComProxy::iOpenLocal()
{
    // An 'O' frame while the channel is open, or with no channel configured, does nothing and
    // sends no reply.
    if (local_ >= 0 || options_.local.empty())
        return;
    int fd = -1;
    const std::string unixPrefix = "unix:";
    if (options_.local.rfind(unixPrefix, 0) == 0) {
        std::string path = options_.local.substr(unixPrefix.size());
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // sun_path needs room for the terminating NUL, so a path of sizeof sun_path bytes or more
        // is refused.
        if (path.size() < sizeof a.sun_path) {
            memcpy(a.sun_path, path.c_str(), path.size() + 1);
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                // errno is saved across close so that the 'E' frame reports the connect failure.
                int err = errno;
                close(fd);
                fd = -1;
                errno = err;
            }
        } else {
            errno = ENAMETOOLONG;
        }
    } else {
        fd = open(options_.local.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t;
        // A terminal is switched to raw mode so bytes pass unchanged; for a descriptor that is not
        // a terminal, tcgetattr fails and nothing is changed.
        if (fd >= 0 && tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    if (fd < 0) {
        // As a port server tells that it cannot open the port.
        SendError(static_cast<uint32_t>(errno),
                  "Cannot open " + options_.local + ": " + strerror(errno));
        return;
    }
    local_ = fd;
    ownLocal_ = true;
}

void RmtComProxy::iCloseLocal()
{
    // A borrowed descriptor is only forgotten, never closed.
    if (local_ >= 0 && ownLocal_)
        close(local_);
    local_ = -1;
    ownLocal_ = false;
}

void RmtComProxy::iToLocal(const std::string& bytes)
{
    // When a write fails, the channel is dropped and the client stays connected.
    if (!writeAll(local_, bytes.data(), bytes.size()))
        iCloseLocal();
}

// Splits bytes into pieces of segment bytes, or sends them whole when segment is 0; sendMutex_ is
// held throughout, so frames from different threads never interleave, and a failed send silently
// drops the rest. For example, 10 bytes with segment 4 go out as 4, 4 and 2 bytes.
void RmtComProxy::iSend(const std::string& bytes, size_t segment)
{
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (client_ < 0)
        return;
    size_t step = segment ? segment : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += step) {
        size_t n = bytes.size() - at < step ? bytes.size() - at : step;
        size_t done = 0;
        while (done < n) {
            ssize_t k = send(client_, bytes.data() + at + done, n - done, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return;
            done += static_cast<size_t>(k);
        }
        // A pause makes each piece a segment of its own for the reader.
        if (segment && at + n < bytes.size())
            usleep(2000);
    }
}

void RmtComProxy::iSendFrame(char type, const std::string& payload)
{
    std::string out;
    if (options_.junk)
        out += "~junk~";
    if (options_.badLengths && type == 'D') {
        out += header('D', 0);
        out += header('D', 5121);
    }
    out += header(type, payload.size());
    out += payload;
    // Junk, fake headers and the frame share one buffer, so segments may cut across their
    // boundaries.
    iSend(out, options_.segment);
}

void RmtComProxy::SendData(const std::string& bytes)
{
    // For example, 12000 bytes with a maximum of 5120 go as payloads of 5120, 5120 and 1760; empty
    // data sends no frame.
    size_t max = options_.dataFrameMax ? options_.dataFrameMax : 5120;
    for (size_t at = 0; at < bytes.size(); at += max)
        iSendFrame('D', bytes.substr(at, max));
}

void RmtComProxy::SendError(uint32_t code, const std::string& text)
{
    iSendFrame('E', word(code) + text);
}

void RmtComProxy::SendStatus(uint32_t status)
{
    iSendFrame('S', word(status));
}

void RmtComProxy::SendRaw(const std::string& bytes)
{
    iSend(bytes, 0);
}

// Unlike close, shutdown keeps the descriptor; the serving thread's recv returns 0 and iServe does
// the closing.
void RmtComProxy::Disconnect()
{
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (client_ >= 0)
        shutdown(client_, SHUT_RDWR);
}
