/*
 * Simulates a device that loads its image over UDP. Start binds a request socket and runs a thread
 * that polls it, and any open transfer socket, every 20 ms. On the request socket, enumeration
 * echoes are answered and LOAD and SETUP requests are taken. A LOAD, or a Pull, opens a transfer
 * socket on a new port, sends a read request to the loader and acknowledges 1024-byte data blocks
 * into the newest entry of loads_. All state sits under mutex_, and changed_ wakes WaitFor. The
 * loader faults lose, repeat, misplace or replace acknowledgements.
 */
#include "simloaddevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Every packet opens with a 16-bit opcode and a 16-bit number, most significant byte first, as
// Word builds them.
constexpr u16 kOpRead = 1;
constexpr u16 kOpData = 3;
constexpr u16 kOpAck = 4;
constexpr u16 kOpError = 5;
// A block shorter than this ends the load: a 2500-byte image arrives as 1024, 1024 and 452 bytes.
constexpr u32 kBlock = 1024;
constexpr int kPollMs = 20;
// After a complete load, the transfer socket stays open this long, so a repeated last block is
// still acknowledged.
constexpr int kDallyMs = 3000;

const char kLoad[] = "VOK_TFTP_REQUEST=LOAD";
const char kSetup[] = "VOK_TFTP_REQUEST=SETUP";
const char kEcho[] = "VOK_ENUMERATION_REQUEST";

bool Starts(const u8* bytes, u32 count, const char* prefix)
{
    size_t n = strlen(prefix);
    // Matches only the prefix; any bytes may follow.
    return count >= n && memcmp(bytes, prefix, n) == 0;
}

bool Same(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string Text(const sockaddr_in& a)
{
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

std::vector<u8> Word(u16 opcode, u16 number)
{
    // Opcode 4 with block 258 gives 00 04 01 02.
    return {static_cast<u8>(opcode >> 8), static_cast<u8>(opcode), static_cast<u8>(number >> 8),
            static_cast<u8>(number)};
}

std::vector<u8> Error(u16 code, const std::string& text)
{
    // Opcode, error code, text and a closing zero byte.
    std::vector<u8> d = Word(kOpError, code);
    d.insert(d.end(), text.begin(), text.end());
    d.push_back(0);
    return d;
}

// The fields of "PREFIX,password,name" up to the zero byte or the end.
void Fields(const u8* bytes, u32 count, size_t prefix, std::string& password, std::string& name)
{
    // Callers have matched the prefix, so count is at least prefix. "PREFIX,pw,a,b" gives password
    // "pw" and name "a,b"; "PREFIX,pw" gives an empty name.
    std::string rest(reinterpret_cast<const char*>(bytes) + prefix, count - prefix);
    rest = rest.substr(0, rest.find('\0'));
    if (!rest.empty() && rest[0] == ',')
        rest.erase(0, 1);
    size_t comma = rest.find(',');
    password = rest.substr(0, comma);
    name = comma == std::string::npos ? "" : rest.substr(comma + 1);
}

int UdpSocket(const sockaddr_in& at)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SimLoadDevice::SimLoadDevice(const SimLoaderConfig& config) : config_(config) {}

SimLoadDevice::~SimLoadDevice()
{
    Stop();
}

bool SimLoadDevice::Start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Start while running succeeds and changes nothing.
    if (running_)
        return true;
    local_ = sockaddr_in{};
    local_.sin_family = AF_INET;
    if (inet_pton(AF_INET, config_.address.c_str(), &local_.sin_addr) != 1) {
        error_ = "Not an IPv4 address: " + config_.address;
        return false;
    }
    local_.sin_port = htons(static_cast<u16>(config_.port));
    request_ = UdpSocket(local_);
    if (request_ < 0) {
        error_ = "Could not bind the loader request socket to " + Text(local_) + " -- " +
                 strerror(errno);
        return false;
    }
    sockaddr_in bound{};
    socklen_t n = sizeof bound;
    // With port 0 the system picks one; the bound port is read back for Port().
    getsockname(request_, reinterpret_cast<sockaddr*>(&bound), &n);
    port_ = ntohs(bound.sin_port);
    stop_ = false;
    running_ = true;
    // The thread takes mutex_ itself, so it waits until Start returns.
    thread_ = std::thread([this] { iRun(); });
    return true;
}

void SimLoadDevice::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_)
            return;
        // stop_ is set under the lock, and the join happens outside it, because the thread needs
        // the lock to see stop_.
        stop_ = true;
    }
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    // The sockets close only after the join, so the thread never polls a closed descriptor.
    iClose();
    close(request_);
    request_ = -1;
}

std::string SimLoadDevice::LastError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

u32 SimLoadDevice::Port() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

void SimLoadDevice::SetFaults(const SimLoaderFaults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults = faults;
}

bool SimLoadDevice::Pull(const std::string& ip, u32 port, const std::string& name)
{
    sockaddr_in loader{};
    loader.sin_family = AF_INET;
    if (inet_pton(AF_INET, ip.c_str(), &loader.sin_addr) != 1)
        return false;
    loader.sin_port = htons(static_cast<u16>(port));
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts a load without a LOAD request, with an empty password and no count in requests_. A
    // transfer in its dally is closed first; a running one refuses the call.
    if (transfer_.finished)
        iClose();
    if (transfer_.active)
        return false;
    iOpenTransfer(loader, name, "");
    return transfer_.active;
}

std::vector<SimLoad> SimLoadDevice::Loads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
}

std::vector<SimSetup> SimLoadDevice::Setups() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return setups_;
}

u32 SimLoadDevice::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

u32 SimLoadDevice::Heard() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

u32 SimLoadDevice::EchoReplies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return echoes_;
}

u32 SimLoadDevice::ReadRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readRequests_;
}

bool SimLoadDevice::WaitFor(const std::function<bool()>& pred, int ms) const
{
    // pred runs without the lock, so it may call the locking getters. The 10 ms wait rechecks pred
    // even when no notification comes.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void SimLoadDevice::iLog(const std::string& line)
{
    if (config_.print)
        printf("loader: %s\n", line.c_str());
}

bool SimLoadDevice::iAway() const
{
    return std::chrono::steady_clock::now() < awayUntil_;
}

void SimLoadDevice::iSend(int fd, const std::vector<u8>& bytes, const sockaddr_in& to)
{
    // Send errors are ignored.
    sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void SimLoadDevice::iRun()
{
    // Large enough for any UDP datagram.
    u8 buffer[65536];
    for (;;) {
        // With no transfer the second descriptor is -1, which poll skips.
        pollfd fds[2] = {{request_, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            // The dally ends here, in the polling thread.
            if (transfer_.finished && std::chrono::steady_clock::now() >= transfer_.dallyUntil)
                iClose();
            fds[1].fd = transfer_.fd;
        }
        poll(fds, 2, kPollMs);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = recvfrom(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // heard_ counts every request datagram, even under the silent fault or while away.
            if (i == 0)
                heard_++;
            changed_.notify_all();
            if (config_.faults.silent)
                continue;
            if (i == 0)
                iRequest(buffer, static_cast<u32>(got), from);
            else if (fds[1].fd == transfer_.fd)
                iData(buffer, static_cast<u32>(got), from);
            changed_.notify_all();
        }
    }
}

void SimLoadDevice::iRequest(const u8* bytes, u32 count, const sockaddr_in& from)
{
    if (iAway())
        return;
    // Fields of hwVersion that fail to parse stay '?' or 0; the sender is StpMode once a setup
    // request has switched modes.
    if (Starts(bytes, count, kEcho)) {
        // "VOK_OS_DEVICE=" letters.vendor.line.version, then the revision
        // and who answers: the firmware's IP task, or the setup mode.
        unsigned v = 0, l = 0, ver = 0, rev = 0;
        char a = '?', b = '?';
        sscanf(config_.hwVersion.c_str(), "%c%c.%u.%u.%u.%u", &a, &b, &v, &l, &ver, &rev);
        char reply[160];
        snprintf(reply, sizeof reply, "VOK_OS_DEVICE=%c%c.%u.%u.%u.%u,Sender=%s", a, b, v, l, ver,
                 rev, config_.setupMode ? "StpMode" : "IpAcp");
        // The answer includes its terminating zero.
        iSend(request_, std::vector<u8>(reply, reply + strlen(reply) + 1), from);
        echoes_++;
        return;
    }
    std::string password, name;
    const bool setup = Starts(bytes, count, kSetup);
    if (!setup && !Starts(bytes, count, kLoad))
        return;
    Fields(bytes, count, strlen(setup ? kSetup : kLoad), password, name);
    // An empty configured password accepts any password.
    if (!config_.password.empty() && password != config_.password) {
        iLog("request from " + Text(from) + " with a wrong password");
        iSend(request_, Error(2, "Wrong password"), from);
        return;
    }
    // A setup request opens no transfer: it is recorded, switches echoes to setup mode and goes
    // quiet for rebootMs.
    if (setup) {
        setups_.push_back({password, name});
        config_.setupMode = true;
        awayUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.rebootMs);
        iLog("setup request, action code \"" + name + "\"");
        return;
    }
    // Counts only LOAD requests that passed the password check.
    requests_++;
    if (transfer_.finished)
        iClose();
    if (transfer_.active) {
        // The loader asks again while its read request is on the way, or
        // was lost: the same one again. A running transfer goes on.
        if (Same(transfer_.loader, from) && !transfer_.started)
            iSendReadRequest();
        return;
    }
    iOpenTransfer(from, name, password);
}

void SimLoadDevice::iOpenTransfer(const sockaddr_in& loader, const std::string& name,
                                  const std::string& password)
{
    // The transfer socket uses the same address on a new port, so its data never mixes with
    // requests.
    sockaddr_in at = local_;
    at.sin_port = 0;
    int fd = UdpSocket(at);
    if (fd < 0) {
        error_ = std::string("Could not open a transfer socket -- ") + strerror(errno);
        return;
    }
    transfer_ = Transfer{};
    transfer_.active = true;
    transfer_.fd = fd;
    transfer_.loader = loader;
    readName_ = name;
    SimLoad load;
    load.name = name;
    load.password = password;
    // The record is added before the read request; iData and iEnd write into loads_.back().
    loads_.push_back(load);
    iLog("load request for \"" + name + "\" from " + Text(loader));
    iSendReadRequest();
}

void SimLoadDevice::iSendReadRequest()
{
    // Read request: 00 01, the name, a zero, "octet", a zero.
    std::string d("\0\1", 2);
    d += readName_;
    d.push_back('\0');
    d += "octet";
    d.push_back('\0');
    iSend(transfer_.fd, std::vector<u8>(d.begin(), d.end()), transfer_.loader);
    readRequests_++;
}

void SimLoadDevice::iForeign(u16 block)
{
    // A separate, short-lived socket sends an error and an acknowledgement from another port, so
    // the loader sees a stranger.
    sockaddr_in at = local_;
    at.sin_port = 0;
    int fd = UdpSocket(at);
    if (fd < 0)
        return;
    iSend(fd, Error(4, "Foreign sender"), transfer_.loader);
    iSend(fd, Word(kOpAck, static_cast<u16>(block - 1)), transfer_.loader);
    close(fd);
}

void SimLoadDevice::iAck(u16 block)
{
    const SimLoaderFaults& f = config_.faults;
    // Each fault fires at most once per transfer, as its flag records.
    if (f.foreignAt == block && !transfer_.foreignSent) {
        transfer_.foreignSent = true;
        iForeign(block);
    }
    // Acknowledges the previous block instead, once, and sends no proper acknowledgement for this
    // one.
    if (f.wrongAckAt == block && !transfer_.wrongSent) {
        transfer_.wrongSent = true;
        iSend(transfer_.fd, Word(kOpAck, static_cast<u16>(block - 1)), transfer_.loader);
        return;
    }
    iSend(transfer_.fd, Word(kOpAck, block), transfer_.loader);
    if (f.duplicateAckAt == block)
        iSend(transfer_.fd, Word(kOpAck, block), transfer_.loader);
}

void SimLoadDevice::iEnd(bool complete, bool failed)
{
    // The newest record always belongs to the current transfer.
    SimLoad& load = loads_.back();
    load.complete = complete;
    load.failed = failed;
    iLog("load of \"" + load.name + "\" " + (complete ? "complete" : "ended") + ": " +
         std::to_string(load.image.size()) + " bytes in " + std::to_string(load.blockSizes.size()) +
         " blocks");
    // An unfinished or failed end closes the transfer at once. A complete one dallies, and the
    // device goes quiet for rebootMs.
    if (!complete) {
        iClose();
        return;
    }
    transfer_.finished = true;
    transfer_.dallyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDallyMs);
    awayUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.rebootMs);
}

void SimLoadDevice::iClose()
{
    if (transfer_.fd >= 0)
        close(transfer_.fd);
    transfer_ = Transfer{};
}

void SimLoadDevice::iData(const u8* bytes, u32 count, const sockaddr_in& from)
{
    // Takes only packets from the loader's own address and port.
    if (!transfer_.active || !Same(from, transfer_.loader) || count < 4)
        return;
    u16 opcode = static_cast<u16>((bytes[0] << 8) | bytes[1]);
    u16 block = static_cast<u16>((bytes[2] << 8) | bytes[3]);
    if (opcode != kOpData)
        return;
    const SimLoaderFaults& f = config_.faults;
    transfer_.started = true;
    transfer_.arrivals++;
    // Counted before all other checks: loseEvery 3 drops the 3rd, 6th, 9th arrival, and so on.
    if (f.loseEvery && transfer_.arrivals % f.loseEvery == 0)
        return;
    if (f.loseBlock == block && !transfer_.lost) {
        transfer_.lost = true;
        return;
    }
    // After silentAfter blocks are stored, nothing more is stored or acknowledged.
    if (f.silentAfter && transfer_.taken >= f.silentAfter)
        return;
    SimLoad& load = loads_.back();
    // Once finished, only a repeat of the last block gets an answer.
    if (transfer_.finished && block != static_cast<u16>(transfer_.expected - 1))
        return;
    // A repeat of the previous block is acknowledged again and counted. taken > 0 keeps this from
    // firing before any block arrived; the u16 cast keeps the match across the wrap of block
    // numbers.
    if (block == static_cast<u16>(transfer_.expected - 1) && transfer_.taken > 0) {
        load.repeats++;
        iSend(transfer_.fd, Word(kOpAck, block), transfer_.loader);
        return;
    }
    // Any other block number is ignored without an answer.
    if (block != transfer_.expected)
        return;
    // The injected error ends the load as failed, and the block is not stored.
    if (f.errorAt == block) {
        iSend(transfer_.fd, Error(static_cast<u16>(f.errorCode), f.errorText), transfer_.loader);
        iEnd(false, true);
        return;
    }
    u32 size = count - 4;
    load.image.insert(load.image.end(), bytes + 4, bytes + count);
    load.blockSizes.push_back(size);
    transfer_.taken++;
    transfer_.expected++;
    iAck(block);
    // An image whose size is a multiple of 1024 ends with an empty block.
    if (size < kBlock)
        iEnd(true, false);
}
