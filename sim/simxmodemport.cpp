/*
 * Runs a SimXmodemDevice on a background thread and connects it to up to three lines: a
 * pseudo-terminal master, a seqpacket socket speaking FTSIM records, and a stream socket. Start
 * opens the lines and launches iRun. Each iRun loop polls the wake pipe, the pty, the listeners
 * and the peers for at most kPollMs. It then runs iPass under mutex_, which advances the device
 * clock, feeds it every byte read, fans its output into each peer's queue and flushes the queues.
 * Drives and accessors take the same mutex_. WaitFor sleeps on changed_, which is notified after
 * every pass. Stop wakes and joins the thread, then closes and unlinks everything.
 */
#include "simxmodemport.h"

#include "ftsimwire.h"

#include "zformat.h"
#include "zucontext.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// The poll timeout. It also sets how often Elapse moves the device clock, so device timers resolve
// to roughly 5 ms plus the pass time.
constexpr int kPollMs = 5;
// What may wait for a peer that does not read; more is lost, as on a line
// whose far end has stopped listening.
constexpr size_t kPeerQueueMax = 1 << 20;
// log_ keeps only the newest 4000 lines. Older ones are dropped from the front.
constexpr size_t kLogLines = 4000;
// Bytes taken per read. Readers loop a bounded number of times per pass, so one busy line cannot
// hold the thread.
constexpr size_t kReadMax = 4096;
// Modem status of a connected unit: CTS and DSR on.
constexpr u8 kModemConnected = 0x30;

std::string Errno()
{
    return strerror(errno);
}

u64 NowMs()
{
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

void NonBlocking(int fd)
{
    // The flags are set without checking the calls' results.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

// The device's log callback goes through iLog, which is why log_ is declared before device_ and is
// already built when the device first logs.
SimXmodemPort::SimXmodemPort(const SimXmodemPortConfig& config)
    : config_(config), device_(config.device, [this](const std::string& l) { iLog(l); })
{
    pty_.records = false;
    // Only the FTDI line uses seqpacket records; the pty and stream lines carry raw bytes.
    ftdi_.records = true;
    unix_.records = false;
}

SimXmodemPort::~SimXmodemPort()
{
    Stop();
}

std::string SimXmodemPort::LastError() const
{
    // Callers read the message through the lock. iFail writes it while Start holds that lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

// Closes everything opened so far, so a Start that fails part way leaves no descriptors or socket
// files behind. Callers hold mutex_.
bool SimXmodemPort::iFail(const std::string& text)
{
    error_ = text;
    iCloseAll();
    return false;
}

void SimXmodemPort::iLog(const std::string& line)
{
    if (config_.print) {
        // The clock is read only when zuContext exists, else 0. The time prints as t/100 with two
        // digits after the point, so t = 12345 shows as "   123.45".
        u32 t = zuContext ? ZuClock() : 0;
        zPrintf("%6u.%02u %s\n", t / 100, t % 100, line.c_str());
    }
    log_.push_back(line);
    if (log_.size() > kLogLines)
        log_.pop_front();
}

bool SimXmodemPort::iListen(const std::string& path, int type, int* fd)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero. A path as long as the array is refused rather
    // than cut short.
    if (path.size() >= sizeof a.sun_path)
        return iFail("Socket path too long: " + path);
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier run goes; any other file stays.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return iFail("Not a socket: " + path);
        unlink(path.c_str());
    }
    *fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (*fd < 0)
        return iFail("Could not create the socket " + path + " -- " + Errno());
    if (bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return iFail("Could not bind the socket " + path + " -- " + Errno());
    // Marks which path this object bound, so iCloseAll unlinks only files it created. Both flags
    // are set before listen, since bind alone creates the file.
    if (fd == &ftdiListen_)
        ftdiBound_ = true;
    else
        unixBound_ = true;
    // A backlog of 4; iAccept refuses a second host anyway.
    if (listen(*fd, 4) != 0)
        return iFail("Could not listen on the socket " + path + " -- " + Errno());
    return true;
}

bool SimXmodemPort::Start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_)
        return true;
    // Repeats the check in SimXmodemWanted, so Start also fails cleanly when called without any
    // line.
    if (!config_.pty && config_.ftdiSocket.empty() && config_.unixSocket.empty())
        return iFail("Neither a pseudo-terminal nor a socket given for the loader side");
    // The wake pipe comes first, so Stop can always interrupt the thread's poll.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return iFail("Could not create a pipe -- " + Errno());
    if (config_.pty) {
        termios raw;
        memset(&raw, 0, sizeof raw);
        cfmakeraw(&raw);
        // The pty starts raw at 115200 so the line discipline does not alter XMODEM bytes.
        cfsetspeed(&raw, B115200);
        int slave = -1;
        char name[256];
        if (openpty(&ptyMaster_, &slave, name, &raw, nullptr) != 0)
            return iFail("Could not open a pseudo-terminal -- " + Errno());
        // The loader opens the slave by its path; until then nobody holds it.
        close(slave);
        NonBlocking(ptyMaster_);
        ptyPath_ = name;
        // pty_ shares the master descriptor with ptyMaster_. iClosePeer therefore never closes it;
        // iCloseAll does.
        pty_.fd = ptyMaster_;
        // The slave was just closed, so the line starts as hung up. iRun clears the flag once a
        // loader opens the slave.
        ptyHup_ = true;
    }
    if (!config_.ftdiSocket.empty() && !iListen(config_.ftdiSocket, SOCK_SEQPACKET, &ftdiListen_))
        return false;
    if (!config_.unixSocket.empty() && !iListen(config_.unixSocket, SOCK_STREAM, &unixListen_))
        return false;
    // stop_ is cleared and the clock is read before the thread starts, so its first Elapse does
    // not count time from an earlier run.
    stop_ = false;
    lastMs_ = NowMs();
    // Launched while mutex_ is held. The thread's first pass waits until Start returns.
    thread_ = std::thread([this] { iRun(); });
    running_ = true;
    std::string lines;
    if (config_.pty)
        lines += " pseudo-terminal " + ptyPath_;
    if (!config_.ftdiSocket.empty())
        lines += " FTDI socket " + config_.ftdiSocket;
    if (!config_.unixSocket.empty())
        lines += " stream socket " + config_.unixSocket;
    iLog("xmodem: loader side on" + lines);
    return true;
}

// Safe to call when not running or more than once: it then only closes whatever is still open. The
// destructor relies on this.
void SimXmodemPort::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) {
            iCloseAll();
            return;
        }
        running_ = false;
        stop_ = true;
        // One byte on the wake pipe ends the thread's current poll at once instead of after
        // kPollMs.
        if (wake_[1] >= 0) {
            char b = 0;
            ssize_t unused = write(wake_[1], &b, 1);
            (void)unused;
        }
    }
    // Joined with mutex_ released, because the thread takes mutex_ for every pass; holding it here
    // would deadlock.
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    iCloseAll();
}

void SimXmodemPort::iClosePeer(Peer& peer)
{
    // The pty master belongs to iCloseAll. Closing it here would leave ptyMaster_ pointing at a
    // dead descriptor.
    if (peer.fd >= 0 && peer.fd != ptyMaster_)
        close(peer.fd);
    if (&peer != &pty_)
        peer.fd = -1;
    peer.out.clear();
    // queued is cleared together with out, so the next peer on this line starts with its full
    // kPeerQueueMax.
    peer.queued = 0;
}

void SimXmodemPort::iCloseAll()
{
    iClosePeer(ftdi_);
    iClosePeer(unix_);
    pty_.out.clear();
    pty_.queued = 0;
    pty_.fd = -1;
    // Every descriptor is reset to -1 after closing, so a second call closes nothing twice.
    for (int* fd : {&ptyMaster_, &ftdiListen_, &unixListen_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (ftdiBound_)
        unlink(config_.ftdiSocket.c_str());
    if (unixBound_)
        unlink(config_.unixSocket.c_str());
    ftdiBound_ = unixBound_ = false;
}

// Callers hold mutex_. Output goes nowhere while a line has no peer, and empty batches are
// skipped.
void SimXmodemPort::iQueue(Peer& peer, const std::vector<u8>& bytes)
{
    if (peer.fd < 0 || bytes.empty())
        return;
    // When the limit would be passed, the whole batch is dropped, never part of it. queued counts
    // payload bytes only, not record tags.
    if (peer.queued + bytes.size() > kPeerQueueMax) {
        iLog("xmodem: the host does not read: " + std::to_string(bytes.size()) + " bytes lost");
        return;
    }
    // For records, each piece holds at most FTSIM_MAX_PAYLOAD data bytes behind one FTSIM_DATA tag
    // byte. A batch of 2 × FTSIM_MAX_PAYLOAD + 1 bytes becomes three records. Stream lines get one
    // piece per batch.
    const size_t piece = peer.records ? FTSIM_MAX_PAYLOAD : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        std::string chunk;
        if (peer.records)
            chunk.push_back(static_cast<char>(FTSIM_DATA));
        chunk.append(reinterpret_cast<const char*>(bytes.data()) + at, n);
        peer.out.push_back(std::move(chunk));
    }
    peer.queued += bytes.size();
}

void SimXmodemPort::iFlush(Peer& peer)
{
    // Sends from the front until the queue is empty or the descriptor would block; what is left
    // waits for a later pass.
    while (peer.fd >= 0 && !peer.out.empty()) {
        std::string& front = peer.out.front();
        // MSG_NOSIGNAL keeps a vanished socket peer from raising SIGPIPE. The pty is written with
        // plain write.
        ssize_t n = peer.records
                        ? send(peer.fd, front.data(), front.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                        : write(peer.fd, front.data(), front.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A would-block leaves the queue for the next pass. Other errors drop a socket peer,
            // but leave the pty, whose hang-up iRun detects.
            if (errno != EAGAIN && errno != EWOULDBLOCK && &peer != &pty_)
                iClosePeer(peer);
            return;
        }
        // A record's payload is its size minus the tag byte. The modem record from iAccept was
        // never counted, so the min guard keeps queued from wrapping: with queued 0, its 1 is
        // clamped to 0.
        size_t data = peer.records ? front.size() - 1 : static_cast<size_t>(n);
        peer.queued -= std::min(peer.queued, data);
        // A seqpacket record is sent whole or not at all, so it always leaves the queue. A short
        // stream write keeps the unsent tail at the front.
        if (peer.records || static_cast<size_t>(n) == front.size())
            peer.out.pop_front();
        else
            front.erase(0, static_cast<size_t>(n));
    }
}

void SimXmodemPort::iReadPty()
{
    u8 buf[kReadMax];
    // At most 64 reads of kReadMax bytes per pass.
    for (int i = 0; i < 64; i++) {
        ssize_t n = read(ptyMaster_, buf, sizeof buf);
        if (n > 0) {
            device_.Take(buf, static_cast<u32>(n));
            continue;
        }
        // EOF or any other error counts as hang-up. Pending output is discarded, like bytes sent
        // down an unplugged cable.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // EIO: the last holder of the slave has closed it.
        ptyHup_ = true;
        pty_.out.clear();
        pty_.queued = 0;
        return;
    }
}

void SimXmodemPort::iAccept(int listenFd, Peer& peer, bool ftdi)
{
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // One host at a time; and a unit that is off the bus is not there.
    if (peer.fd >= 0 || (ftdi && device_.State() == SimSerialState::kAway)) {
        iLog("xmodem: connection refused");
        close(fd);
        return;
    }
    peer.fd = fd;
    iLog(ftdi ? "xmodem: FTDI device opened" : "xmodem: stream connection taken");
    // An FTDI host first receives a modem-status record with CTS and DSR on, and each accepted
    // open is counted for FtdiOpens.
    if (ftdi) {
        ftdiOpens_++;
        std::string modem;
        modem.push_back(static_cast<char>(FTSIM_MODEM));
        modem.push_back(static_cast<char>(kModemConnected));
        peer.out.push_back(modem);
    }
}

void SimXmodemPort::iReadStream(Peer& peer)
{
    u8 buf[kReadMax];
    // Stops early once EOF or an error has closed the peer, as the fd check shows.
    for (int i = 0; i < 64 && peer.fd >= 0; i++) {
        ssize_t n = read(peer.fd, buf, sizeof buf);
        if (n > 0) {
            device_.Take(buf, static_cast<u32>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        iLog("xmodem: stream connection closed");
        iClosePeer(peer);
    }
}

void SimXmodemPort::iReadFtdi()
{
    u8 record[1 + FTSIM_MAX_PAYLOAD];
    // Up to 256 records per pass. MSG_DONTWAIT keeps the recv from blocking even if the socket
    // flags change.
    for (int i = 0; i < 256 && ftdi_.fd >= 0; i++) {
        ssize_t n = recv(ftdi_.fd, record, sizeof record, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // A zero-length receive means the host closed the connection; it and any hard error drop
        // the FTDI peer.
        if (n <= 0) {
            iLog("xmodem: FTDI device closed");
            iClosePeer(ftdi_);
            return;
        }
        // The first byte is the tag. FTSIM_DATA passes the rest as bytes, FTSIM_LINES passes one
        // byte of line states, and any other tag is ignored.
        const u32 size = static_cast<u32>(n) - 1;
        if (record[0] == FTSIM_DATA)
            device_.Take(record + 1, size);
        else if (record[0] == FTSIM_LINES && size >= 1)
            device_.Lines(record[1]);
    }
}

void SimXmodemPort::iPass()
{
    const u64 now = NowMs();
    // The clock is advanced before any input is read, so timers such as the frame gap see time
    // before the next byte arrives.
    device_.Elapse(static_cast<u32>(now - lastMs_));
    lastMs_ = now;
    if (ptyMaster_ >= 0)
        iReadPty();
    if (ftdiListen_ >= 0)
        iAccept(ftdiListen_, ftdi_, true);
    if (ftdi_.fd >= 0)
        iReadFtdi();
    if (unixListen_ >= 0)
        iAccept(unixListen_, unix_, false);
    if (unix_.fd >= 0)
        iReadStream(unix_);
    // Pending output is flushed before the unplug record, so the host gets those bytes first. The
    // send result is not checked; the peer is closed either way.
    if (device_.TakeUnplug() && ftdi_.fd >= 0) {
        iFlush(ftdi_);
        std::string unplug(1, static_cast<char>(FTSIM_UNPLUG));
        send(ftdi_.fd, unplug.data(), unplug.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        iLog("xmodem: FTDI device unplugged");
        iClosePeer(ftdi_);
    }
    // The device's output is taken once per pass and copied to every connected line. The pty gets
    // it only while someone holds the slave.
    const std::vector<u8> out = device_.TakeOutput();
    if (!ptyHup_)
        iQueue(pty_, out);
    iQueue(ftdi_, out);
    iQueue(unix_, out);
    if (!ptyHup_)
        iFlush(pty_);
    iFlush(ftdi_);
    iFlush(unix_);
}

void SimXmodemPort::iRun()
{
    while (!stop_) {
        pollfd fds[6];
        nfds_t n = 0;
        int ptyAt = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The wake pipe is always entry 0, which the check after poll relies on.
            fds[n++] = {wake_[0], POLLIN, 0};
            // A slave nobody holds keeps the master hung up: look at it
            // without waiting, or the poll would never sleep.
            if (ptyMaster_ >= 0 && !ptyHup_) {
                ptyAt = static_cast<int>(n);
                // POLLOUT is asked only when output is queued, or poll would report the idle
                // descriptor as writable every time and never sleep.
                fds[n++] = {ptyMaster_,
                            static_cast<short>(POLLIN | (pty_.out.empty() ? 0 : POLLOUT)), 0};
            }
            for (int fd : {ftdiListen_, unixListen_})
                if (fd >= 0)
                    fds[n++] = {fd, POLLIN, 0};
            for (Peer* p : {&ftdi_, &unix_})
                if (p->fd >= 0)
                    fds[n++] = {p->fd, static_cast<short>(POLLIN | (p->out.empty() ? 0 : POLLOUT)),
                                0};
        }
        // poll runs with mutex_ released, so drives and accessors are not held up for up to
        // kPollMs.
        poll(fds, n, kPollMs);
        if (fds[0].revents & POLLIN) {
            char b[16];
            // Drains every wake byte, so the pipe does not stay readable and cut short the
            // following polls.
            while (read(wake_[0], b, sizeof b) > 0) {
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (ptyMaster_ >= 0) {
            // POLLHUP together with POLLIN means input is still left to read, so the hang-up is
            // noted only once the master is drained.
            if (ptyAt >= 0 && (fds[ptyAt].revents & POLLHUP) && !(fds[ptyAt].revents & POLLIN)) {
                ptyHup_ = true;
                pty_.out.clear();
                pty_.queued = 0;
            } else if (ptyHup_) {
                // A zero-timeout poll checks whether a loader has opened the slave again. Once
                // POLLHUP is gone, output flows to the pty again.
                pollfd p{ptyMaster_, POLLIN, 0};
                if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP))
                    ptyHup_ = false;
            }
        }
        iPass();
        // Wakes every WaitFor after each pass, whether or not anything changed; predicates
        // re-check on their own.
        changed_.notify_all();
    }
}

void SimXmodemPort::SetFaults(const SimXmodemFaults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.SetFaults(faults);
}

void SimXmodemPort::SendText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.SendText(text);
}

void SimXmodemPort::SendCode(u8 code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.SendCode(code);
}

void SimXmodemPort::Reboot(SimSerialState to)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.Reboot(to);
}

SimSerialState SimXmodemPort::State() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.State();
}

std::vector<SimXmodemLoad> SimXmodemPort::Loads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns copies, so the caller keeps them after the lock is released.
    return {device_.Loads().begin(), device_.Loads().end()};
}

std::vector<std::string> SimXmodemPort::AtCommands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {device_.AtCommands().begin(), device_.AtCommands().end()};
}

std::vector<std::string> SimXmodemPort::RebootCodes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.RebootCodes();
}

std::vector<std::string> SimXmodemPort::Log() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {log_.begin(), log_.end()};
}

u32 SimXmodemPort::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.Calls();
}

u32 SimXmodemPort::DtrSignatures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.DtrSignatures();
}

u32 SimXmodemPort::FtdiOpens() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ftdiOpens_;
}

// pred runs with the lock released, so it may call the accessors, which take mutex_ themselves. It
// is checked again after every pass notification and once more at the deadline.
bool SimXmodemPort::WaitFor(const std::function<bool()>& pred, int ms) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred())
            return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            return pred();
        }
    }
}
