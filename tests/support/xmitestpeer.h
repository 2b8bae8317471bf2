// A scripted unit for the link and XMI tests: a second link engine on its own
// thread, over UDP (bound to port 20070 of a loopback address) or over an
// in-memory channel, that hands every packet from the manager to a script.
// The script answers through Send; the peer keeps the unit's numbering per
// sender, restarting it at a reset as the unit does.
#pragma once

#include "lapzu.h"
#include "lapzucrc.h"
#include "osnet.h"
#include "xmiheader.h"
#include "zmemduplex.h"
#include "zucontext.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

namespace xmitest
{

// An IPv4 address as the socket layer keeps it (first octet lowest).
constexpr u32 Ip(u32 a, u32 b, u32 c, u32 d)
{
    return a | b << 8 | c << 16 | d << 24;
}
inline u16 Port(u16 hostOrder)
{
    return zSwap16(hostOrder);
}

struct Packet {
    XmiHeader h;
    std::vector<u8> data;
};

inline std::vector<u8> Encode(const XmiHeader& h, const void* data, u32 n)
{
    std::vector<u8> p(XMI_HEADER_SIZE + n);
    XmiPutHeader(p.data(), h);
    if (n)
        std::memcpy(p.data() + XMI_HEADER_SIZE, data, n);
    return p;
}

class XmiTestPeer
{
public:
    // Called on the peer's thread for every packet from the manager.
    std::function<void(XmiTestPeer&, const Packet&)> onPacket;
    // The unit's XID F value (bit 0: setup mode).
    u32 xidF = 0;

    XmiTestPeer() = default;
    XmiTestPeer(const XmiTestPeer&) = delete;
    ~XmiTestPeer() { Stop(); }

    // Binds ip:20070; false when the bind fails.
    bool StartUdp(u32 ip)
    {
        socket_ = OsSocketCreate(OS_SOCK_DGRAM);
        if (socket_ == OS_INVALID_SOCKET || !OsSocketBind(socket_, ip, Port(20070)))
            return false;
        stream_ = false;
        Begin();
        return true;
    }

    void StartStream(zMemDuplex& channel)
    {
        channel_ = &channel;
        channel.realTime = true;
        channel.onWrite = [this](zMemDuplex& ch, const std::string& bytes) {
            // The channel fails on the thread that uses it.
            if (breakChannel_)
                ch.failRead = ch.failWrite = 5;
            std::lock_guard<std::mutex> lock(inMutex_);
            in_.insert(in_.end(), bytes.begin(), bytes.end());
        };
        stream_ = true;
        Begin();
    }

    void Stop()
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        thread_.join();
        if (channel_)
            channel_->onWrite = nullptr;
        if (socket_ != OS_INVALID_SOCKET)
            OsSocketClose(socket_);
        socket_ = OS_INVALID_SOCKET;
    }

    // Makes the in-memory channel fail from the manager's next write on.
    void BreakChannel() { breakChannel_ = true; }

    // Queues one packet for the manager (any thread).
    void Send(const XmiHeader& h, const void* data = nullptr, u32 n = 0)
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        out_.push_back(Encode(h, data, n));
    }
    // A reply to req from sender, carrying the sender's next number; a reset
    // restarts the sender's numbering.
    void Reply(const Packet& req, u32 sender, u16 cls, u16 function, u32 argument,
               const void* data = nullptr, u32 n = 0)
    {
        if (req.h.cls == Xfc_Ctl && req.h.function == XMI_CTL_RESET)
            SetSequence(sender, 1);
        Send({sender, NextSequence(sender), req.h.sequence, cls, function, argument}, data, n);
    }
    // An event of sender, numbered.
    void Event(u32 sender, u16 cls, u16 function, u32 argument, const void* data = nullptr,
               u32 n = 0)
    {
        Send({sender, NextSequence(sender), 0, cls, function, argument}, data, n);
    }
    u8 NextSequence(u32 sender)
    {
        std::lock_guard<std::mutex> lock(seqMutex_);
        auto it = sequence_.try_emplace(sender, 1).first;
        u8 s = it->second;
        it->second = XmiNextSequence(s);
        return s;
    }
    void SetSequence(u32 sender, u8 next)
    {
        std::lock_guard<std::mutex> lock(seqMutex_);
        sequence_[sender] = next;
    }

    std::vector<Packet> Received()
    {
        std::lock_guard<std::mutex> lock(recMutex_);
        return received_;
    }
    size_t ReceivedCount()
    {
        std::lock_guard<std::mutex> lock(recMutex_);
        return received_.size();
    }
    u32 State() const { return state_.load(); }
    u32 Links() const { return links_.load(); } // links that became active
    u32 Datagrams() const { return datagrams_.load(); }
    // CPU time of the peer's own thread so far.
    double CpuSeconds() const { return double(cpuNs_.load()) * 1e-9; }

private:
    void Begin()
    {
        Arm();
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
    }

    void Arm()
    {
        rxFrame_.assign(LapZuRxFrameSize(5120), 0);
        txFrame_.assign(LapZuTxFrameSize(5120), 0);
        rxSlots_.assign(10 * LapZuRxSlotSize(5120), 0);
        txSlots_.assign(10 * LapZuTxSlotSize(5120), 0);
        LapZuParams p = LapZuDefaultParams(stream_);
        p.transmit = &Transmit;
        p.deliver = &Deliver;
        p.txSpace = &TxSpace;
        p.trace = [](LapZu*, char, u32, u32) {};
        p.print = [](LapZu*, u32, const char*, u32, u32, u32, u32) {};
        p.stateChanged = [](LapZu* lz, u32 s) {
            Of(lz).state_ = s;
            if (s == LAPZU_ACTIVE)
                Of(lz).links_++;
        };
        p.rxFrameBuffer = rxFrame_.data();
        p.txFrameBuffer = txFrame_.data();
        p.rxSlots = rxSlots_.data();
        p.txSlots = txSlots_.data();
        p.xidF = xidF;
        p.user = this;
        lz_ = {};
        LapZuInit(&lz_, &p);
        LapZuConnect(&lz_, 0);
    }

    void Run()
    {
        std::vector<u8> buffer(70000);
        u32 last = ZuClock();
        while (!stop_) {
            if (stream_) {
                std::vector<u8> bytes;
                {
                    std::lock_guard<std::mutex> lock(inMutex_);
                    bytes.assign(in_.begin(), in_.end());
                    in_.clear();
                }
                if (bytes.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                else
                    LapZuReceive(&lz_, bytes.data(), u32(bytes.size()));
            } else if (OsSocketWait(socket_, false, 2) == 1) {
                u32 ip = 0;
                u16 port = 0;
                i32 n = OsSocketRecvFrom(socket_, buffer.data(), u32(buffer.size()), &ip, &port);
                if (n > 0) {
                    managerIp_ = ip;
                    managerPort_ = port;
                    datagrams_++;
                    LapZuReceive(&lz_, buffer.data(), u32(n));
                }
            }
            Dispatch();
            timespec cpu;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            cpuNs_ = u64(cpu.tv_sec) * 1000000000u + u64(cpu.tv_nsec);
            u32 now = ZuClock();
            if (now != last) {
                last = now;
                LapZuTimer(&lz_, now);
            }
            Dispatch();
            if (lz_.state == LAPZU_ACTIVE)
                TxSpace(&lz_, lz_.Tb, 10);
            // The unit takes the next call once a link has ended.
            if (lz_.state == LAPZU_TERMINATED || lz_.state == LAPZU_PROTOCOL_ERROR)
                Arm();
        }
    }

    void Dispatch()
    {
        while (!pending_.empty()) {
            std::vector<u8> p = std::move(pending_.front());
            pending_.pop_front();
            Packet packet{XmiGetHeader(p.data(), u32(p.size())), {}};
            if (p.size() > XMI_HEADER_SIZE)
                packet.data.assign(p.begin() + XMI_HEADER_SIZE, p.end());
            {
                std::lock_guard<std::mutex> lock(recMutex_);
                received_.push_back(packet);
            }
            if (onPacket)
                onPacket(*this, packet);
        }
    }

    static XmiTestPeer& Of(LapZu* lz) { return *static_cast<XmiTestPeer*>(lz->user); }

    static u32 Transmit(LapZu* lz, const u8* bytes, u32 count)
    {
        XmiTestPeer& p = Of(lz);
        if (p.stream_)
            p.channel_->Feed(bytes, count);
        else if (p.managerIp_)
            OsSocketSendTo(p.socket_, bytes, count, p.managerIp_, p.managerPort_);
        return count;
    }
    static u32 Deliver(LapZu* lz, const u8* bytes, u32 count)
    {
        Of(lz).pending_.emplace_back(bytes, bytes + count);
        return count;
    }
    static void TxSpace(LapZu* lz, u32, u32 free)
    {
        XmiTestPeer& p = Of(lz);
        std::lock_guard<std::mutex> lock(p.outMutex_);
        while (free-- && !p.out_.empty()) {
            if (!LapZuSend(lz, p.out_.front().data(), u32(p.out_.front().size())))
                break;
            p.out_.pop_front();
        }
    }

    LapZu lz_{};
    std::vector<u8> rxFrame_, txFrame_, rxSlots_, txSlots_;
    bool stream_ = false;
    OsSocket socket_ = OS_INVALID_SOCKET;
    zMemDuplex* channel_ = nullptr;
    u32 managerIp_ = 0;
    u16 managerPort_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> breakChannel_{false};
    std::atomic<u32> state_{0};
    std::atomic<u32> links_{0};
    std::atomic<u32> datagrams_{0};
    std::atomic<u64> cpuNs_{0};
    std::mutex inMutex_, outMutex_, recMutex_, seqMutex_;
    std::vector<u8> in_;
    std::deque<std::vector<u8>> out_;
    std::deque<std::vector<u8>> pending_;
    std::vector<Packet> received_;
    std::map<u32, u8> sequence_;
};

// A plain answering unit: resets, echoes, hardware version, serial number,
// connects (handles 0x100 + n by name) and task resets.
inline void AnswerBasics(XmiTestPeer& peer, const Packet& req)
{
    const XmiHeader& h = req.h;
    if (h.cls == Xfc_Ctl && h.function == XMI_CTL_RESET) {
        u32 sender = h.target == 0 ? XMI_ID_XMIA : h.target == 0x101 ? XMI_ID_CONA : XMI_ID_KDRM;
        if (h.target == 0x102)
            sender = XMI_ID_IPA;
        peer.Reply(req, sender, Xfc_CtlReply, XMI_CTL_RESET, 1);
    } else if (h.cls == Xfc_Ctl && h.function == XMI_CTL_ECHO) {
        peer.Reply(req, XMI_ID_XMIA, Xfc_CtlReply, XMI_CTL_ECHO, h.argument);
    } else if (h.cls == Xfc_Svc && h.function == XMI_SVC_CONNECT) {
        std::string name(req.data.begin(), req.data.end());
        name = name.c_str();
        u32 handle = name == "ConAcp"    ? 0x101
                     : name == "IpAcp"   ? 0x102
                     : name == "KdrMain" ? 0x103
                                         : 0;
        if (handle)
            peer.Reply(req, XMI_ID_XMIA, Xfc_SvcReply, XMI_SVC_CONNECT, handle);
        else
            peer.Reply(req, XMI_ID_XMIA, Xfc_CtlReply, XMI_CTL_ERROR_TEXT, 0, "No task", 8);
    } else if (h.cls == Xfc_Svc && h.function == XMI_SVC_HW_VERSION) {
        peer.Reply(req, XMI_ID_XMIA, Xfc_SvcReply, XMI_SVC_HW_VERSION, 0, "KD.01.02.03.04", 15);
    }
}

} // namespace xmitest
