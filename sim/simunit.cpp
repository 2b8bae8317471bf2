/*
 * Runs one simulated unit on a thread of its own. Start checks the configuration, opens a UDP
 * socket with optional discovery and/or a listening Unix seqpacket socket for the FTDI bridge, and
 * builds one Port per open transport, each pairing a SimLink with a SimXmiUnit. The thread polls
 * the sockets and then, under mutex_, passes input through the inbound wire faults into the link,
 * hands delivered packets to the XMI side and queues its replies back onto an active link. On each
 * clock tick it releases delayed frames and runs timers, and it turns reboot and link-drop
 * requests into a deaf period after a short grace. Observer callbacks record packets, writes, keys
 * and log lines in bounded containers, which the accessors copy under the same mutex.
 */
#include "simunit.h"

#include "ftsimwire.h"

#include "zformat.h"
#include "zucontext.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// Lines of the unit's own log kept for Log().
constexpr size_t kLogLines = 4000;
// Floods are logged per period (ZuClock units): a burst of lines, then the
// count of what the period held back.
constexpr u32 kFloodPeriod = 100;
constexpr u32 kLogBurst = 100;
// Packets of a link waiting for the engine; more stay with the task.
constexpr size_t kLinkAhead = 16;
// Ticks a reboot request leaves the link to acknowledge it.
constexpr u32 kRebootGrace = 20;
// Longest datagram read; anything longer is dropped as truncated.
constexpr u32 kDatagramMax = 65536;
// How long a full FTDI socket may hold up the unit.
constexpr int kFtdiSendWaitMs = 200;
// The poll timeout bounds how long the thread takes to notice stop_ and clock ticks when no input
// arrives.
constexpr int kPollMs = 5;

std::string Str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// The address as the manager keeps it: first octet in the lowest byte.
u32 AddressWord(const sockaddr_in& a)
{
    u32 w;
    memcpy(&w, &a.sin_addr, 4);
    return w;
}

std::string Dotted(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    // Both address and port must match, so the same host sending from another port counts as a
    // different peer.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string Errno()
{
    return strerror(errno);
}

} // namespace

// Discovery answers with the name, the serial text and the UDP port, and the unit's log is limited
// to 100 lines per 100-tick period.
SimUnit::SimUnit(const SimUnitConfig& config)
    : config_(config), discovery_({config.hwName, config.serialText, config.udpPort}),
      faults_(config.faults), logBudget_("log lines", kFloodPeriod, kLogBurst)
{
}

SimUnit::~SimUnit()
{
    // Stop joins the thread before the sockets close.
    Stop();
}

std::string SimUnit::LastError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

// Called with mutex_ held: it records the text, closes whatever was opened so far and returns
// false, so a failed Start leaves no sockets and no socket file behind.
bool SimUnit::iFail(const std::string& text)
{
    error_ = text;
    iCloseAll();
    return false;
}

void SimUnit::iCloseAll()
{
    discovery_.Close();
    // Each descriptor is reset to -1 after closing, so a second call does nothing and the thread's
    // poll list skips it.
    for (int* fd : {&udp_, &ftdiListen_, &ftdiConn_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    // The path is unlinked only when this unit bound it, so a file that iOpenFtdi refused to
    // replace is never removed.
    if (ftdiBound_)
        unlink(config_.ftdiSocket.c_str());
    ftdiBound_ = false;
}

bool SimUnit::Start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Start while running succeeds without touching anything.
    if (running_)
        return true;
    error_.clear();
    // ZuClock is read below and by the thread, so the library context must exist first.
    if (!zuContext)
        return iFail("The library is not started");
    // The discovery answer separates its fields with these.
    for (const std::string* t : {&config_.hwName, &config_.serialText})
        if (t->find_first_of(",:") != std::string::npos)
            return iFail("Name and serial text may hold neither ',' nor ':'");
    for (const std::string* t : {&config_.hwName, &config_.serialText, &config_.hwVersion})
        if (t->size() > SIM_IDENTITY_TEXT_MAX)
            return iFail("Name, serial and hardware version texts are too long");
    if (config_.systemPassword.size() > SIM_PASSWORD_START_MAX)
        return iFail("The system password to start with is too long");
    if (config_.udpAddress.empty() && config_.ftdiSocket.empty())
        return iFail("Neither a UDP address nor an FTDI socket given");
    // The card image opens before any socket, so a bad image fails without sockets to close.
    if (!config_.cardImage.empty()) {
        std::string why = card_.Open(config_.cardImage);
        if (!why.empty())
            return iFail(why);
    }
    if (!config_.udpAddress.empty() && !iOpenUdp())
        return false;
    if (!config_.ftdiSocket.empty() && !iOpenFtdi())
        return false;

    // With no configured address, the address the UDP socket was bound to is used.
    u32 address = config_.ipAddress ? config_.ipAddress : AddressWord(unitAddress_);
    variables_.SetIp(address, config_.ipMask, config_.ipGateway);
    variables_.SetText("System_Password", config_.systemPassword);
    // The ports are made before the thread starts, so the thread always finds them.
    iMakePorts();
    stop_ = false;
    running_ = true;
    // Seeding now_ means the first pass counts as a tick only once the clock has moved.
    now_ = ZuClock();
    // mutex_ is still held here, so the thread's first pass waits until Start returns.
    thread_ = std::thread([this] { iRun(); });
    zString s;
    OnLog(Str(zSprintf(
        s, "unit %s S/N %s started: UDP %s:%u., FTDI socket %s, card %qu. blocks",
        config_.hwName.c_str(), config_.serialText.c_str(),
        config_.udpAddress.empty() ? "none" : config_.udpAddress.c_str(), config_.udpPort,
        config_.ftdiSocket.empty() ? "none" : config_.ftdiSocket.c_str(), card_.Blocks())));
    return true;
}

// stop_ is set under the lock, and the join happens outside it, because the thread takes mutex_ on
// every pass and would otherwise never reach the loop test.
void SimUnit::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_)
            return;
        stop_ = true;
    }
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    iCloseAll();
    // The ports go only after the join, and the port pointers are nulled so the accessors report 0
    // or false.
    ports_.clear();
    udpPort_ = usbPort_ = nullptr;
    running_ = false;
    OnLog("unit stopped");
}

bool SimUnit::iOpenUdp()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // inet_pton returns 1 only for a valid dotted IPv4 address.
    if (inet_pton(AF_INET, config_.udpAddress.c_str(), &a.sin_addr) != 1)
        return iFail("Not an IPv4 address: " + config_.udpAddress);
    a.sin_port = htons(static_cast<u16>(config_.udpPort));
    unitAddress_ = a;
    // The socket is nonblocking because iReadUdp reads until it fails.
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (udp_ < 0)
        return iFail("Could not create UDP socket -- " + Errno());
    if (bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return iFail("Could not bind UDP socket to " + config_.udpAddress + " -- " + Errno());
    // A discovery port of 0 means no discovery sockets.
    if (!config_.discoveryPort)
        return true;
    std::string why = discovery_.Open(a, config_.discoveryPort);
    // On success this returns true; otherwise iFail records the reason and returns false.
    return why.empty() || iFail(why);
}

bool SimUnit::iOpenFtdi()
{
    const std::string& path = config_.ftdiSocket;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, which the memcpy copies along with the path.
    if (path.size() >= sizeof a.sun_path)
        return iFail("FTDI socket path too long: " + path);
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier run goes; any other file stays.
    struct stat st;
    // lstat looks at the path itself, not at what a symbolic link points to.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return iFail("Not a socket: " + path);
        unlink(path.c_str());
    }
    // Seqpacket keeps record boundaries, which iReadFtdi relies on to take the first byte of each
    // record as its type.
    ftdiListen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (ftdiListen_ < 0)
        return iFail("Could not create the FTDI socket -- " + Errno());
    if (bind(ftdiListen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return iFail("Could not bind the FTDI socket " + path + " -- " + Errno());
    // Set right after bind so a failing listen still unlinks the file in iCloseAll.
    ftdiBound_ = true;
    if (listen(ftdiListen_, 4) != 0)
        return iFail("Could not listen on the FTDI socket " + path + " -- " + Errno());
    return true;
}

void SimUnit::iMakePorts()
{
    SimLinkIdentity id;
    const std::string& hw = config_.hwVersion;
    // The first two characters of the hardware version form n, first one high: "AB" gives 0x4142;
    // shorter text gives 0.
    id.n =
        hw.size() >= 2 ? static_cast<u32>(static_cast<u8>(hw[0])) << 8 | static_cast<u8>(hw[1]) : 0;
    // Major in the low byte, minor in the next: 3.7 gives 0x0703.
    id.v = (config_.firmwareMajor & 0xFF) | (config_.firmwareMinor & 0xFF) << 8;
    id.s = config_.serialNumber;
    ports_.clear();
    // UDP comes first, so when both transports exist the front port, which iDrivePort falls back
    // to, is UDP.
    for (SimLinkKind kind : {SIM_LINK_UDP, SIM_LINK_USB}) {
        if (kind == SIM_LINK_UDP ? udp_ < 0 : ftdiListen_ < 0)
            continue;
        auto port = std::make_unique<Port>();
        Port* p = port.get();
        p->kind = kind;
        p->link = std::make_unique<SimLink>(
            kind == SIM_LINK_UDP ? "UDP" : "USB", kind == SIM_LINK_USB, id,
            [this, p](const u8* b, u32 n) { iTransmit(*p, b, n); },
            [this](const std::string& line) { OnLog(line); });
        p->xmi = std::make_unique<SimXmiUnit>(config_, faults_, variables_, card_, Observer());
        // The link waits for a call with XID flags 1 in setup mode, otherwise 0.
        p->link->Arm(faults_.setupMode ? 1 : 0);
        (kind == SIM_LINK_UDP ? udpPort_ : usbPort_) = p;
        ports_.push_back(std::move(port));
    }
    iConfigureWire();
}

void SimUnit::iConfigureWire()
{
    for (auto& p : ports_) {
        p->out.Configure(faults_.lossPpm, faults_.duplicatePpm, faults_.reorderPpm, faults_.seed);
        // The inbound direction uses a different seed derived from the same one, so the two
        // directions draw different patterns.
        p->in.Configure(faults_.lossPpm, faults_.duplicatePpm, faults_.reorderPpm,
                        faults_.seed ^ 0x5A5A5A5A5A5A5A5Aull);
    }
}

void SimUnit::SetFaults(const SimFaults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
    iConfigureWire();
    for (auto& p : ports_) {
        // Engaged links keep their state and only take the new flags for later use.
        p->link->SetXidFlags(faults_.setupMode ? 1 : 0);
        // A link still waiting for its call takes the new flags at once.
        if (!p->link->Engaged())
            p->link->Arm(faults_.setupMode ? 1 : 0);
    }
}

SimFaults SimUnit::Faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

// ---------------------------------------------------------------------------
// The unit's thread

void SimUnit::iRun()
{
    std::vector<u8> unused;
    while (!stop_) {
        // There are at most five descriptors: UDP, the two discovery sockets, the FTDI listener
        // and the FTDI connection; closed ones are left out.
        pollfd fds[5];
        int n = 0;
        for (int fd : {udp_, discovery_.BroadcastSocket(), discovery_.UnicastSocket(), ftdiListen_,
                       ftdiConn_})
            if (fd >= 0)
                fds[n++] = {fd, POLLIN, 0};
        // The poll result is not needed: every reader below is nonblocking and stops when nothing
        // is left.
        poll(fds, static_cast<nfds_t>(n), kPollMs);
        // The lock is taken only after poll, so callers can get in while the thread waits.
        std::lock_guard<std::mutex> lock(mutex_);
        if (udp_ >= 0)
            iReadUdp();
        iServeDiscovery();
        // The end of a connection first: a host that closes and opens again
        // at once finds the bridge free.
        if (ftdiConn_ >= 0)
            iReadFtdi();
        if (ftdiListen_ >= 0)
            iAcceptFtdi();
        iPass(ZuClock());
        // Wakes WaitFor callers after each pass so they can recheck their condition.
        changed_.notify_all();
    }
}

bool SimUnit::iDeaf() const
{
    return deaf_ || faults_.silentLink;
}

void SimUnit::iPass(u32 now)
{
    // Timers run only when the clock value has changed, not on every pass.
    bool tick = now != now_;
    now_ = now;
    for (auto& p : ports_) {
        if (tick) {
            SimWireFaults::Frames frames;
            // Frames the outbound faults held back, as delayed or reordered, are released on each
            // tick.
            p->out.Flush(frames);
            for (auto& f : frames)
                iWire(*p, f.data(), static_cast<u32>(f.size()));
            p->link->Timer(now);
            p->xmi->Tick(now);
        }
        iMovePackets(*p, now);
        // A request that comes while one is already pending is consumed and dropped.
        if (p->xmi->TakeRebootRequest() && !rebootPending_) {
            rebootPending_ = true;
            // The grace of 20 ticks lets the link acknowledge the request before the unit goes
            // silent.
            rebootAt_ = now + kRebootGrace;
        }
        if (p->xmi->TakeLinkDrop() && !dropPending_) {
            dropPending_ = true;
            dropAt_ = now + kRebootGrace;
        }
    }
    // The signed difference survives a clock wrap: with rebootAt_ 5 and now 0xFFFFFFF0, now minus
    // 5 reads as -21, so the reboot is still ahead.
    if (rebootPending_ && static_cast<i32>(now - rebootAt_) >= 0)
        iReboot(now);
    if (dropPending_ && static_cast<i32>(now - dropAt_) >= 0) {
        dropPending_ = false;
        OnLog("link dropped");
        // A dropped link stays silent for linkLossTicks and keeps its XMI state.
        iGoAway(now, faults_.linkLossTicks, false);
    }
    // The links were re-armed when the unit went away, so once this silence ends the unit waits
    // for a new call.
    if (deaf_ && static_cast<i32>(now - deafUntil_) >= 0) {
        deaf_ = false;
        OnLog("unit reachable again");
    }
    iFlushLogs(now);
}

void SimUnit::iFlushLogs(u32 now)
{
    // Discovery lines go through OnLog and so through the log budget, while the budget's own count
    // is written directly and is never itself limited.
    discovery_.Flush(now, [this](const std::string& l) { OnLog(l); });
    logBudget_.Flush(now, [this](const std::string& l) { iWriteLog(l); });
}

void SimUnit::iMovePackets(Port& port, u32 now)
{
    // current_ tags the packets and writes that the observer callbacks record with the link they
    // came on.
    current_ = port.kind;
    std::vector<u8> packet;
    while (port.link->TakeDelivered(packet))
        port.xmi->OnPacket(packet.data(), static_cast<u32>(packet.size()), now);
    if (port.link->TakeEnded()) {
        port.xmi->LinkDown();
        // A manager that called again at once holds the new link.
        if (port.kind == SIM_LINK_UDP && !port.link->Engaged())
            peerSet_ = false;
    }
    port.link->TakeUp();
    // While the link is not active, replies stay with the XMI side.
    if (!port.link->Active())
        return;
    // At most 16 packets wait in the link; the rest are taken on later passes as the link drains.
    while (port.link->Queued() < kLinkAhead && port.xmi->TakePacket(packet))
        port.link->Queue(std::move(packet));
}

void SimUnit::iReboot(u32 now)
{
    rebootPending_ = false;
    reboots_++;
    OnLog("rebooting");
    iGoAway(now, config_.rebootTicks, true);
}

// Silent for a while, then waiting for a new call; a restart begins the XMI
// side afresh, a lost link only ends what waited for it.
void SimUnit::iGoAway(u32 now, u32 ticks, bool restart)
{
    // The unit is silent for the given ticks; its variables and card are not reset here, only the
    // XMI objects on a restart.
    deaf_ = true;
    deafUntil_ = now + ticks;
    for (auto& p : ports_) {
        p->link->Arm(faults_.setupMode ? 1 : 0);
        if (restart)
            p->xmi = std::make_unique<SimXmiUnit>(config_, faults_, variables_, card_, Observer());
        else
            p->xmi->LinkDown();
    }
    peerSet_ = false;
}

// Frames the engine sends go through the wire faults first.
void SimUnit::iTransmit(Port& port, const u8* bytes, u32 count)
{
    // While deaf, frames are thrown away rather than kept for later.
    if (iDeaf())
        return;
    if (!port.out.Active()) {
        iWire(port, bytes, count);
        return;
    }
    SimWireFaults::Frames frames;
    // The faults may give back no frame, one frame or several frames, covering loss, duplication
    // and reordering.
    port.out.Pass(bytes, count, frames);
    for (auto& f : frames)
        iWire(port, f.data(), static_cast<u32>(f.size()));
}

void SimUnit::iWire(Port& port, const u8* bytes, u32 count)
{
    // UDP sends one datagram per frame; USB splits the frame into data records, so a frame of
    // twice the payload limit plus one byte goes out as three records.
    if (port.kind == SIM_LINK_UDP)
        iSendUdp(bytes, count);
    else
        for (u32 at = 0; at < count; at += FTSIM_MAX_PAYLOAD)
            iSendFtdi(FTSIM_DATA, bytes + at, std::min(count - at, FTSIM_MAX_PAYLOAD));
}

void SimUnit::iIncoming(Port& port, const u8* bytes, u32 count)
{
    // Only UDP input passes through the inbound faults; USB input goes straight to the link.
    if (port.kind == SIM_LINK_USB || !port.in.Active()) {
        port.link->Receive(bytes, count);
        return;
    }
    SimWireFaults::Frames frames;
    port.in.Pass(bytes, count, frames);
    for (auto& f : frames)
        port.link->Receive(f.data(), static_cast<u32>(f.size()));
}

void SimUnit::iSendUdp(const u8* bytes, u32 count)
{
    // Until a sender has been adopted there is no one to send to, and the frame is dropped.
    if (!peerSet_)
        return;
    ssize_t n = sendto(udp_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT,
                       reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
    // A frame that does not go out is a lost frame; the link repeats it.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        zString s;
        OnLog(Str(
            zSprintf(s, "UDP send to %s failed -- %s", Dotted(peer_).c_str(), Errno().c_str())));
    }
}

void SimUnit::iReadUdp()
{
    // One byte more than the limit lets a longer datagram show up as too long instead of looking
    // complete after truncation.
    std::vector<u8> buffer(kDatagramMax + 1);
    // At most 256 datagrams are read per pass, so a flood cannot starve the rest of the pass.
    for (int i = 0; i < 256; i++) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(udp_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            return;
        // Dropped datagrams are still read, so the socket drains even while the unit is deaf.
        if (static_cast<size_t>(n) > kDatagramMax || from.sin_family != AF_INET || iDeaf() ||
            !udpPort_)
            continue;
        SimLink& link = *udpPort_->link;
        if (!peerSet_ || !SameAddress(from, peer_)) {
            // Only the first foreign datagram is logged; the counter starts again when the peer
            // changes.
            if (peerSet_ && link.Engaged() && !link.PeerLeaving()) {
                // The link belongs to another manager.
                if (foreignDatagrams_++ == 0)
                    OnLog("datagram from " + Dotted(from) + " ignored: the link is busy");
                continue;
            }
            // A peer that is leaving loses the link to the new sender: the link is re-armed and
            // the XMI side is told it is down.
            if (peerSet_ && link.Engaged()) {
                link.Arm(faults_.setupMode ? 1 : 0);
                udpPort_->xmi->LinkDown();
            }
            peer_ = from;
            peerSet_ = true;
            foreignDatagrams_ = 0;
        }
        iIncoming(*udpPort_, buffer.data(), static_cast<u32>(n));
        // Only a call holds the link for its sender; a stray frame does not.
        if (!link.Engaged())
            peerSet_ = false;
        // Packets move at once, at the last tick's time, rather than waiting for iPass.
        iMovePackets(*udpPort_, now_);
    }
}

void SimUnit::iServeDiscovery()
{
    SimDiscoveryState state;
    // UDP counts as busy only while its peer holds an engaged link, and USB counts as busy while
    // its link is active.
    state.udpBusy = peerSet_ && udpPort_ && udpPort_->link->Engaged();
    state.udpPeer = peer_;
    state.usbBusy = usbPort_ && usbPort_->link->Active();
    discovery_.Serve(udp_, state, faults_.discovery, iDeaf(), ZuClock(),
                     [this](const std::string& l) { OnLog(l); });
}

void SimUnit::iAcceptFtdi()
{
    // A negative result means no connection is waiting.
    int fd = accept4(ftdiListen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (ftdiConn_ >= 0) {
        // The bridge is open already: a second opener finds it gone.
        OnLog("second FTDI connection refused");
        close(fd);
        return;
    }
    // The control log starts afresh for each connection.
    ftdiConn_ = fd;
    controls_.clear();
    OnLog("FTDI device opened");
}

void SimUnit::iFtdiClosed()
{
    close(ftdiConn_);
    ftdiConn_ = -1;
    OnLog("FTDI device closed");
    if (usbPort_) {
        // When the host closes, the USB link goes back to waiting for a call and the XMI side sees
        // it as down.
        usbPort_->link->Arm(faults_.setupMode ? 1 : 0);
        usbPort_->xmi->LinkDown();
    }
}

void SimUnit::iControl(const char* text)
{
    controls_.push_back(text);
    // Only the newest SIM_CONTROLS_KEPT entries are kept.
    if (controls_.size() > SIM_CONTROLS_KEPT)
        controls_.pop_front();
}

void SimUnit::iReadFtdi()
{
    std::vector<u8> record(1 + kDatagramMax);
    // Up to 256 records are read per pass; the loop also stops when the connection closes inside
    // it.
    for (int i = 0; i < 256 && ftdiConn_ >= 0; i++) {
        ssize_t n = recv(ftdiConn_, record.data(), record.size(), MSG_DONTWAIT);
        if (n == 0) {
            iFtdiClosed();
            return;
        }
        if (n < 0) {
            // An interrupted or empty read just ends this pass; any other error closes the
            // connection.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                iFtdiClosed();
            return;
        }
        const u8* p = record.data() + 1;
        // n is at least 1 here, so size cannot wrap.
        u32 size = static_cast<u32>(n) - 1;
        char text[48];
        switch (record[0]) {
        case FTSIM_DATA:
            if (!iDeaf() && usbPort_) {
                iIncoming(*usbPort_, p, size);
                iMovePackets(*usbPort_, now_);
            }
            break;
        case FTSIM_BAUD:
            if (size >= 4) {
                snprintf(text, sizeof text, "B %u", SimGet32(p));
                iControl(text);
            }
            break;
        case FTSIM_FLOW:
            if (size >= 4) {
                // A 16-bit value from the first two bytes, low byte first, then two bytes in hex:
                // bytes 34 12 11 13 give "F 1234 11 13".
                snprintf(text, sizeof text, "F %04X %02X %02X",
                         static_cast<unsigned>(p[0] | p[1] << 8), p[2], p[3]);
                iControl(text);
            }
            break;
        case FTSIM_LINES:
            if (size >= 1) {
                snprintf(text, sizeof text, "L %u", p[0]);
                iControl(text);
            }
            break;
        // Unknown record types are read and ignored.
        default:
            break;
        }
    }
}

void SimUnit::iSendFtdi(u8 type, const u8* bytes, u32 count)
{
    if (ftdiConn_ < 0)
        return;
    // Callers keep count within the payload limit: iWire splits frames, and the control senders
    // pass at most 4 bytes.
    u8 record[1 + FTSIM_MAX_PAYLOAD];
    record[0] = type;
    if (count)
        memcpy(record + 1, bytes, count);
    // A full socket is retried for at most 200 ms in 10 ms polls, with mutex_ held, so the thread
    // and every caller wait meanwhile.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFtdiSendWaitMs);
    for (;;) {
        ssize_t n = send(ftdiConn_, record, count + 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return; // the reader sees the end
        if (std::chrono::steady_clock::now() >= deadline) {
            OnLog("FTDI host does not read: frame dropped");
            return;
        }
        pollfd p{ftdiConn_, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

// ---------------------------------------------------------------------------
// Observer

void SimUnit::OnPacket(const SimXmiPacket& packet)
{
    // Only the newest SIM_REQUESTS_KEPT packets are kept, each tagged with the link it came on.
    requests_.push_back({current_, packet});
    if (requests_.size() > SIM_REQUESTS_KEPT)
        requests_.pop_front();
    // The class goes in the high half and the function in the low half: class 3, function 5 gives
    // 0x00030005.
    u32 kind = static_cast<u32>(packet.cls) << 16 | packet.function;
    auto it = requestCounts_.find(kind);
    // Once SIM_COUNTED_KINDS kinds are known, new kinds go uncounted while known ones keep
    // counting.
    if (it != requestCounts_.end())
        it->second++;
    else if (requestCounts_.size() < SIM_COUNTED_KINDS)
        requestCounts_.emplace(kind, 1);
}

void SimUnit::OnVariableWrite(const SimVariableRecord& record, u32 argument)
{
    writes_.push_back({current_, record, argument});
    if (writes_.size() > SIM_REQUESTS_KEPT)
        writes_.pop_front();
}

void SimUnit::OnModuleKey(u32 module, const u8* key16)
{
    // A later key for the same module replaces the earlier one.
    keys_[module].assign(key16, key16 + 16);
}

void SimUnit::OnLog(const std::string& line)
{
    // With no library context the clock reads as 0, so logging still works outside a run.
    logBudget_.Line(zuContext ? ZuClock() : 0, line,
                    [this](const std::string& l) { iWriteLog(l); });
}

void SimUnit::iWriteLog(const std::string& line)
{
    u32 t = zuContext ? ZuClock() : 0;
    zString s;
    // A time of 12345 ticks gives the prefix "   123.45 ".
    std::string l = Str(zSprintf(s, "%6u.%02u ", t / 100, t % 100)) + line;
    if (config_.print)
        zPrintf("%s\n", l.c_str());
    log_.push_back(l);
    // Only the newest 4000 lines are kept.
    if (log_.size() > kLogLines)
        log_.pop_front();
}

// ---------------------------------------------------------------------------
// Drives and accessors

SimUnit::Port* SimUnit::iDrivePort() const
{
    // The first port with an active link drives, UDP before USB; otherwise the first port; there
    // is none after Stop.
    for (auto& p : ports_)
        if (p->link->Active())
            return p.get();
    return ports_.empty() ? nullptr : ports_.front().get();
}

void SimUnit::SendKdrMessage(u16 function, u32 argument, std::vector<u8> data)
{
    SendPacket(SIM_ID_KDRM, SIM_XFC_KDRM, function, argument, std::move(data));
}

void SimUnit::SendPacket(u32 sender, u16 cls, u16 function, u32 argument, std::vector<u8> data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With no port the packet is dropped silently.
    if (Port* p = iDrivePort())
        p->xmi->Send(sender, cls, function, argument, std::move(data));
}

void SimUnit::SendConsoleText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (Port* p = iDrivePort())
        p->xmi->SendConsole(text);
}

void SimUnit::StartImageStream()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (Port* p = iDrivePort())
        p->xmi->StartImageStream();
}

void SimUnit::FtdiModemStatus(u8 status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is sent while no FTDI host is connected.
    iSendFtdi(FTSIM_MODEM, &status, 1);
}

void SimUnit::FtdiFaultStatus(u32 status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Low byte first: 0x11223344 goes out as 44 33 22 11.
    u8 b[4] = {static_cast<u8>(status), static_cast<u8>(status >> 8), static_cast<u8>(status >> 16),
               static_cast<u8>(status >> 24)};
    iSendFtdi(FTSIM_FAULT, b, 4);
}

void SimUnit::FtdiUnplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The record carries only its type byte.
    iSendFtdi(FTSIM_UNPLUG, nullptr, 0);
}

std::vector<SimRequest> SimUnit::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies under the lock, so the caller gets a snapshot the thread cannot change.
    return std::vector<SimRequest>(requests_.begin(), requests_.end());
}

std::vector<SimVariableWrite> SimUnit::VariableWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<SimVariableWrite>(writes_.begin(), writes_.end());
}

SimVariables SimUnit::Variables() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return variables_;
}

std::map<u32, std::vector<u8>> SimUnit::ModuleKeys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
}

std::vector<std::string> SimUnit::Log() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<std::string>(log_.begin(), log_.end());
}

std::vector<std::string> SimUnit::FtdiControls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<std::string>(controls_.begin(), controls_.end());
}

u64 SimUnit::LinksUp(SimLinkKind link) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Port* p = link == SIM_LINK_UDP ? udpPort_ : usbPort_;
    // Reports 0 when the unit has no port of that kind.
    return p ? p->link->LinksUp() : 0;
}

bool SimUnit::LinkActive(SimLinkKind link) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Port* p = link == SIM_LINK_UDP ? udpPort_ : usbPort_;
    return p && p->link->Active();
}

u32 SimUnit::Reboots() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reboots_;
}

u32 SimUnit::DiscoveryReplies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return discovery_.Replies();
}

u32 SimUnit::ManagerNumberErrors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    u32 n = 0;
    // Sums the errors of both XMI units, the UDP one and the USB one.
    for (auto& p : ports_)
        n += p->xmi->ManagerNumberErrors();
    return n;
}

u32 SimUnit::UnitState() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Port* p = iDrivePort();
    return p ? p->xmi->Main().UnitState() : 0;
}

u32 SimUnit::UdpPeerPort() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Gives the port in host order, or 0 while no peer holds the UDP link.
    return peerSet_ ? ntohs(peer_.sin_port) : 0;
}

bool SimUnit::WaitFor(const std::function<bool()>& pred, int ms) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The predicate runs without mutex_, so it may call the locking accessors; it is checked
        // before the deadline, so a condition met at the last moment still returns true.
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock<std::mutex> lock(mutex_);
        // Wakes at the thread's notify after each pass, or after 20 ms at most.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

u32 SimUnit::CountRequests(u16 cls, u16 function) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Uses the same key layout as OnPacket.
    auto it = requestCounts_.find(static_cast<u32>(cls) << 16 | function);
    return it == requestCounts_.end() ? 0 : it->second;
}
