// Two link engines joined by an in-process wire that a seed makes misbehave,
// driven by a synthetic clock one tick at a time. Each end plays a host: it
// queues numbered packets whose content follows from their number, so the
// receiving end can check that it got exactly what was sent, in order.
#pragma once

#include "lapzu.h"
#include "lapzucrc.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lapzutest
{

inline u64 SplitMix(u64& s)
{
    u64 z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Rng {
    u64 state;
    explicit Rng(u64 seed) : state(seed) {}
    u64 Next() { return SplitMix(state); }
    u32 Below(u32 n) { return n ? static_cast<u32>(Next() % n) : 0; }
    // true with probability ppm / 1000000
    bool Chance(u32 ppm) { return ppm && Below(1000000) < ppm; }
};

struct PrintRecord {
    u32 level;
    std::string format;
    u32 a[4];
};

// The packets one end sends: number i has a length and bytes that follow from
// (seed, i), with many 0xFF bytes so that the stream form doubles a lot.
struct PacketSource {
    u64 seed = 1;
    u32 minLength = 1;
    u32 maxLength = 5120;
    u32 flagEvery = 8; // about one byte in this many is 0xFF (0: plain random)
    std::vector<u8> pattern;

    void Prepare()
    {
        Rng r(seed ^ 0xA5A5);
        pattern.resize(16384 + 8);
        for (auto& b : pattern)
            b = flagEvery && r.Below(flagEvery) == 0 ? 0xFF : static_cast<u8>(r.Next());
    }
    u32 Length(u64 i) const
    {
        if (minLength == maxLength)
            return minLength;
        u64 s = seed * 31 + i;
        return minLength + static_cast<u32>(SplitMix(s) % (maxLength - minLength + 1));
    }
    // Fills dst with packet i; returns its length.
    u32 Fill(u64 i, u8* dst) const
    {
        u32 n = Length(i);
        std::memcpy(dst, &pattern[(i * 97) % 8192], n);
        for (u32 k = 0; k < 8 && k < n; k++)
            dst[k] = static_cast<u8>(i >> (8 * k));
        return n;
    }
    bool Matches(u64 i, const u8* p, u32 n) const
    {
        if (n != Length(i))
            return false;
        u32 head = n < 8 ? n : 8;
        for (u32 k = 0; k < head; k++)
            if (p[k] != static_cast<u8>(i >> (8 * k)))
                return false;
        return std::memcmp(p + head, &pattern[(i * 97) % 8192 + head], n - head) == 0;
    }
};

struct Arrival {
    u32 code, arg;
    std::vector<u8> info;
};

struct EndConfig {
    bool stream = false;
    bool countOutOfFrame = false; // give an out-of-frame callback
    u32 rxSize = 5120, txSize = 5120;
    u8 rxWindow = 10, txWindow = 10;
    u32 timerBase = 0;
    u32 options = 0;
    u32 xidF = 0;
};

class LapZuEnd
{
public:
    LapZu lz{};
    LapZuParams params{};
    std::vector<u8> rxFrame, txFrame, rxSlots, txSlots;

    // Host side.
    PacketSource source;
    u64 packetsToSend = 0; // how many this end's host wants to send
    u64 queued = 0;        // handed to LapZuSend
    u64 delivered = 0;     // whole packets received
    u64 deliveredBytes = 0;
    bool refuse = false;  // refuse every delivery
    u32 takeLimit = 0;    // take at most this many bytes per call (0 all)
    bool blocked = false; // a delivery was refused or cut short
    std::vector<u8> assembly;
    const PacketSource* peerSource = nullptr;

    // Observations.
    u32 sentCodes[64] = {};
    u32 statusCounts[16] = {};
    std::vector<u32> states;
    std::vector<PrintRecord> prints;
    bool keepPrints = true;
    u32 printsAt[61] = {};
    std::vector<std::string> faults; // checks that failed
    std::vector<std::vector<u8>> sentFrames;
    bool keepSentFrames = false;
    std::vector<Arrival> arrivals; // frames handed to the state machine
    bool keepArrivals = false;
    std::vector<u8> outOfFrame;
    u32 transmitResult = 1; // what transmit returns (0: not taken yet)

    std::function<void(const u8*, u32)> onTransmit;

    LapZuEnd() = default;
    LapZuEnd(const LapZuEnd&) = delete;
    LapZuEnd& operator=(const LapZuEnd&) = delete;

    void Init(const EndConfig& c)
    {
        queued = delivered = deliveredBytes = 0;
        blocked = false;
        assembly.clear();
        std::memset(sentCodes, 0, sizeof sentCodes);
        std::memset(statusCounts, 0, sizeof statusCounts);
        std::memset(printsAt, 0, sizeof printsAt);
        states.clear();
        prints.clear();
        faults.clear();
        sentFrames.clear();
        arrivals.clear();
        outOfFrame.clear();
        rxFrame.assign(LapZuRxFrameSize(c.rxSize), 0);
        txFrame.assign(LapZuTxFrameSize(c.txSize), 0);
        rxSlots.assign(size_t(c.rxWindow) * LapZuRxSlotSize(c.rxSize), 0);
        txSlots.assign(size_t(c.txWindow) * LapZuTxSlotSize(c.txSize), 0);
        params = LapZuDefaultParams(c.stream);
        params.transmit = &Transmit;
        params.deliver = &Deliver;
        params.txSpace = &TxSpace;
        params.trace = &TraceCb;
        params.outOfFrame = c.countOutOfFrame ? &OutOfFrameCb : nullptr;
        params.print = &PrintCb;
        params.stateChanged = &StateCb;
        params.rxSize = c.rxSize;
        params.rxWindow = c.rxWindow;
        params.txSize = c.txSize;
        params.txWindow = c.txWindow;
        params.rxFrameBuffer = rxFrame.data();
        params.txFrameBuffer = txFrame.data();
        params.rxSlots = rxSlots.data();
        params.txSlots = txSlots.data();
        params.xidF = c.xidF;
        params.user = this;
        params.timerBase = c.timerBase;
        lz = {};
        lz.options = c.options;
        LapZuInit(&lz, &params);
        scratch.resize(c.txSize + 8);
    }

    u32 State() const { return lz.state; }
    bool Active() const { return lz.state == LAPZU_ACTIVE; }
    bool Ended() const { return lz.state >= LAPZU_TERMINATED || lz.state == LAPZU_PASSIVE; }

    // The host's pump: hands queued packets to the engine while it has room.
    void Pump(u32 free)
    {
        while (free-- > 0 && queued < packetsToSend) {
            u32 n = source.Fill(queued, scratch.data());
            if (!LapZuSend(&lz, scratch.data(), n))
                break;
            queued++;
        }
    }

    // The host can take data again: event 37.
    void Resume()
    {
        if (blocked) {
            blocked = false;
            LapZuEvent(&lz, LAPZU_EV_RX_READY);
        }
    }

    u32 Prints(u32 level) const { return printsAt[level <= 60 ? level : 60]; }
    bool Printed(const char* format) const
    {
        for (auto& p : prints)
            if (p.format == format)
                return true;
        return false;
    }

private:
    std::vector<u8> scratch;

    static LapZuEnd& Of(LapZu* lz) { return *static_cast<LapZuEnd*>(lz->user); }

    static u32 Transmit(LapZu* lz, const u8* bytes, u32 count)
    {
        LapZuEnd& e = Of(lz);
        if (e.keepSentFrames)
            e.sentFrames.emplace_back(bytes, bytes + count);
        if (e.onTransmit)
            e.onTransmit(bytes, count);
        return e.transmitResult ? count : 0;
    }

    static u32 Deliver(LapZu* lz, const u8* bytes, u32 count)
    {
        LapZuEnd& e = Of(lz);
        if (e.refuse) {
            e.blocked = true;
            return 0;
        }
        u32 take = count;
        if (e.takeLimit && take > e.takeLimit)
            take = e.takeLimit;
        e.assembly.insert(e.assembly.end(), bytes, bytes + take);
        if (take < count) {
            e.blocked = true;
            return take;
        }
        if (e.peerSource &&
            !e.peerSource->Matches(e.delivered, e.assembly.data(), u32(e.assembly.size())))
            e.faults.push_back("packet " + std::to_string(e.delivered) + " differs (" +
                               std::to_string(e.assembly.size()) + " bytes)");
        e.deliveredBytes += e.assembly.size();
        e.delivered++;
        e.assembly.clear();
        return count;
    }

    static void TxSpace(LapZu* lz, u32 tb, u32 free)
    {
        LapZuEnd& e = Of(lz);
        if (tb < e.source.maxLength && e.queued < e.packetsToSend && e.source.Length(e.queued) > tb)
            e.faults.push_back("frame size " + std::to_string(tb) + " below packet size");
        e.Pump(free);
    }

    static void TraceCb(LapZu* lz, char letter, u32 code, u32 arg)
    {
        LapZuEnd& e = Of(lz);
        if (letter == 'A' && code < 32 && e.keepArrivals) {
            const u8* info = lz->rxFrame + LAPZU_HEADER_SIZE;
            e.arrivals.push_back({code, arg, std::vector<u8>(info, info + lz->rxLength)});
        }
        if (letter == 'Q') {
            e.sentCodes[code & 63]++;
            if (code == LAPZU_DATA && ((LapZuArgNS(arg) - lz->VA) & 0xFF) >= lz->Tw)
                e.faults.push_back("DATA " + std::to_string(LapZuArgNS(arg)) +
                                   " beyond the window");
        } else if (letter == 'S') {
            e.statusCounts[code & 15]++;
        }
    }

    static void PrintCb(LapZu* lz, u32 level, const char* format, u32 a1, u32 a2, u32 a3, u32 a4)
    {
        LapZuEnd& e = Of(lz);
        e.printsAt[level <= 60 ? level : 60]++;
        if (e.keepPrints || level >= 60)
            e.prints.push_back({level, format, {a1, a2, a3, a4}});
    }

    static u32 OutOfFrameCb(LapZu* lz, const u8* bytes, u32 count)
    {
        Of(lz).outOfFrame.insert(Of(lz).outOfFrame.end(), bytes, bytes + count);
        return count;
    }

    static void StateCb(LapZu* lz, u32 state) { Of(lz).states.push_back(state); }
};

struct WireFaults {
    u32 dropFrame = 0;  // ppm of transmit calls lost
    u32 dupFrame = 0;   // ppm duplicated (datagram)
    u32 delayFrame = 0; // ppm overtaken by the next 1..maxDelay frames (datagram)
    u32 maxDelay = 3;
    u32 flipByte = 0;        // ppm of bytes changed (stream)
    u32 dropByte = 0;        // ppm of bytes lost (stream)
    u32 insertByte = 0;      // ppm of bytes followed by a stray one (stream)
    bool splitReads = false; // stream: feed due bytes in pieces of random size
};

// One direction of the wire.
class WireLane
{
public:
    // A message held back waits until `release` messages of the lane have
    // been carried, or until tick `due`, whichever comes first.
    struct Message {
        u64 release, due;
        u32 offset, length;
    };
    std::vector<u8> bytes;
    std::vector<Message> messages;
    size_t head = 0;
    u64 carried = 0; // bytes
    u64 carriedMessages = 0;

    bool Empty() const { return head == messages.size(); }
    void Clear()
    {
        bytes.clear();
        messages.clear();
        head = 0;
    }
    void Push(const u8* p, u32 n, u64 release, u64 due)
    {
        messages.push_back({release, due, u32(bytes.size()), n});
        bytes.insert(bytes.end(), p, p + n);
    }
    // Held back behind the next `after` messages (or one tick at most).
    void PushLate(const u8* p, u32 n, u32 after, u64 now)
    {
        Push(p, n, carriedMessages + (messages.size() - head) + after, now + 1);
    }
};

class LapZuHarness
{
public:
    LapZuEnd a, b; // a: the manager calling out; b: the unit
    WireFaults faults;
    bool faultsOn = false;
    bool stream = false;
    u64 now = 1;
    Rng rng;
    WireLane lane[2]; // 0: a -> b, 1: b -> a
    std::vector<u8> gather;

    explicit LapZuHarness(u64 seed = 1) : rng(seed) {}

    void Init(const EndConfig& ca, const EndConfig& cb)
    {
        stream = ca.stream;
        a.Init(ca);
        b.Init(cb);
        a.onTransmit = [this](const u8* p, u32 n) { Put(0, p, n); };
        b.onTransmit = [this](const u8* p, u32 n) { Put(1, p, n); };
    }
    void Init(const EndConfig& c) { Init(c, c); }

    void SetTraffic(u64 fromA, u64 fromB, u32 minLength, u32 maxLength, u64 seed)
    {
        a.source.seed = seed * 2 + 1;
        b.source.seed = seed * 2 + 2;
        for (LapZuEnd* e : {&a, &b}) {
            e->source.minLength = minLength;
            e->source.maxLength = maxLength;
            e->source.Prepare();
        }
        a.packetsToSend = fromA;
        b.packetsToSend = fromB;
        a.peerSource = &b.source;
        b.peerSource = &a.source;
    }

    // The manager calls out; the unit waits for the call unless told to call too.
    void Connect(bool unitCalls = false)
    {
        lane[0].Clear();
        lane[1].Clear();
        LapZuConnect(&a.lz, 1);
        LapZuConnect(&b.lz, unitCalls ? 1 : 0);
    }

    // One tick: both timers, then everything due is carried until the wire
    // is quiet.
    void Step()
    {
        now++;
        LapZuTimer(&a.lz, u32(now));
        LapZuTimer(&b.lz, u32(now));
        Drain();
    }

    void Drain()
    {
        for (int rounds = 0; rounds < 100000; rounds++) {
            bool moved = DeliverDue(0);
            moved = DeliverDue(1) || moved;
            if (!moved)
                return;
        }
        a.faults.push_back("wire never went quiet");
    }

    // Runs until pred holds or the ticks run out; true when it held.
    bool RunUntil(const std::function<bool()>& pred, u64 maxTicks)
    {
        Drain();
        for (u64 i = 0; i < maxTicks; i++) {
            if (pred())
                return true;
            Step();
        }
        return pred();
    }

    bool BothActive() const { return a.Active() && b.Active(); }
    bool TrafficDone() const
    {
        return a.delivered == b.packetsToSend && b.delivered == a.packetsToSend;
    }

    // Delivers the first message of a lane whatever its due time; false when
    // the lane is empty. For tests that choose the order themselves.
    bool DeliverOne(int l)
    {
        WireLane& w = lane[l];
        if (w.Empty())
            return false;
        WireLane::Message m = w.messages[w.head++];
        w.carriedMessages++;
        Feed(l, &w.bytes[m.offset], m.length);
        if (w.Empty())
            w.Clear();
        return true;
    }

private:
    void Put(int l, const u8* p, u32 n)
    {
        WireLane& w = lane[l];
        if (!faultsOn) {
            w.Push(p, n, 0, 0);
            return;
        }
        if (rng.Chance(faults.dropFrame))
            return;
        if (stream) {
            if (!(faults.flipByte || faults.dropByte || faults.insertByte)) {
                w.Push(p, n, 0, 0);
                return;
            }
            gather.clear();
            for (u32 i = 0; i < n; i++) {
                if (rng.Chance(faults.dropByte))
                    continue;
                u8 c = p[i];
                if (rng.Chance(faults.flipByte))
                    c ^= static_cast<u8>(1 + rng.Below(255));
                gather.push_back(c);
                if (rng.Chance(faults.insertByte))
                    gather.push_back(rng.Below(4) == 0 ? 0xFF : static_cast<u8>(rng.Next()));
            }
            w.Push(gather.data(), u32(gather.size()), 0, 0);
            return;
        }
        // Datagrams are overtaken by a few later ones, never by a whole
        // sequence space: the wire carries any amount within one tick.
        if (rng.Chance(faults.delayFrame))
            w.PushLate(p, n, 1 + rng.Below(faults.maxDelay), now);
        else
            w.Push(p, n, 0, 0);
        if (rng.Chance(faults.dupFrame))
            w.PushLate(p, n, rng.Below(faults.maxDelay + 1), now);
    }

    void Feed(int l, const u8* p, u32 n)
    {
        LapZuEnd& to = l == 0 ? b : a;
        lane[l].carried += n;
        if (stream && faultsOn && faults.splitReads) {
            u32 pos = 0;
            while (pos < n) {
                u32 piece = 1 + rng.Below(rng.Below(4) == 0 ? 4 : 3000);
                if (piece > n - pos)
                    piece = n - pos;
                LapZuReceive(&to.lz, p + pos, piece);
                pos += piece;
            }
        } else {
            LapZuReceive(&to.lz, p, n);
        }
    }

    bool DeliverDue(int l)
    {
        WireLane& w = lane[l];
        if (w.Empty())
            return false;
        bool moved = false;
        if (stream) {
            // A byte stream keeps its order: everything queued is due now.
            // Feeding one lane only ever writes to the other one.
            u32 offset = w.messages[w.head].offset;
            Feed(l, w.bytes.data() + offset, u32(w.bytes.size() - offset));
            w.Clear();
            return true;
        }
        // Datagrams: every message that is due, in queue order; the others
        // stay, and later ones overtake them.
        size_t keep = w.head;
        for (size_t i = w.head; i < w.messages.size(); i++) {
            WireLane::Message m = w.messages[i];
            if (m.release <= w.carriedMessages || m.due <= now) {
                w.carriedMessages++;
                Feed(l, &w.bytes[m.offset], m.length);
                moved = true;
            } else {
                w.messages[keep++] = m;
            }
        }
        w.messages.resize(keep);
        if (w.Empty())
            w.Clear();
        return moved;
    }
};

} // namespace lapzutest
