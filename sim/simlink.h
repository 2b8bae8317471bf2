// The unit's end of one link: the link engine waiting for the manager's
// call, the packets it delivered, the packets waiting to go out, and the
// re-arming for the next call whenever a link ends. No I/O of its own: the
// owner feeds it bytes and the clock and puts its frames on the wire.
#pragma once

#include "lapzu.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct SimLinkIdentity {
    u32 n = 0, v = 0, s = 0, r = 0;
};

class SimLink
{
public:
    typedef std::function<void(const u8* bytes, u32 count)> TransmitFn;
    typedef std::function<void(const std::string& line)> LogFn;

    SimLink(const char* name, bool stream, const SimLinkIdentity& identity, TransmitFn transmit,
            LogFn log);
    ~SimLink() = default;
    SimLink(const SimLink&) = delete;
    SimLink& operator=(const SimLink&) = delete;

    // Drops whatever link there was and waits for the next call; xidFlags
    // goes into the unit's XID (bit 0: setup mode).
    void Arm(u32 xidFlags);
    // The flags of the next Arm, including the re-arming after a link.
    void SetXidFlags(u32 xidFlags) { xidFlags_ = xidFlags; }
    // Bytes of the stream or one datagram.
    void Receive(const u8* bytes, u32 count);
    void Timer(u32 now);
    // A packet for the manager; it waits while the link is down or full.
    void Queue(std::vector<u8> packet);
    bool TakeDelivered(std::vector<u8>& packet);

    u32 State() const { return lz_.state; }
    bool Active() const { return lz_.state == LAPZU_ACTIVE; }
    // A call reached the engine (it is no longer waiting for the first frame).
    bool Engaged() const { return LapZuEngaged(&lz_); }
    // The manager asked to end the link; only the engine's wait is left.
    bool PeerLeaving() const;
    // True once after each change: a link came up, a link ended.
    bool TakeUp();
    bool TakeEnded();
    u64 LinksUp() const { return linksUp_; }
    u32 PeerFlags() const { return lz_.remoteF; }
    size_t Queued() const { return outbox_.size(); }

private:
    static SimLink& Of(LapZu* lz) { return *static_cast<SimLink*>(lz->user); }
    static u32 CbTransmit(LapZu* lz, const u8* bytes, u32 count);
    static u32 CbDeliver(LapZu* lz, const u8* bytes, u32 count);
    static void CbTxSpace(LapZu* lz, u32 tb, u32 free);
    static void CbTrace(LapZu* lz, char letter, u32 code, u32 arg);
    static u32 CbOutOfFrame(LapZu* lz, const u8* bytes, u32 count);
    static void CbPrint(LapZu* lz, u32 level, const char* format, u32 a1, u32 a2, u32 a3, u32 a4);
    static void CbState(LapZu* lz, u32 state);

    void iPump();
    // After each engine call: a link that ended is reported and re-armed.
    void iAfter();

    std::string name_;
    bool stream_;
    SimLinkIdentity identity_;
    TransmitFn transmit_;
    LogFn log_;
    u32 xidFlags_ = 0;

    LapZu lz_{};
    LapZuParams params_{};
    std::vector<u8> rxFrame_, txFrame_, rxSlots_, txSlots_;

    std::deque<std::vector<u8>> outbox_;
    std::deque<std::vector<u8>> delivered_;
    bool pumping_ = false;
    bool ended_ = false;
    bool up_ = false, endedSeen_ = false;
    u64 linksUp_ = 0;
};
