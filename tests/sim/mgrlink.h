// A minimal manager for the simulated unit: a second link engine calling out
// over whatever the test gives it (a UDP socket or an FTDI channel), and XMI
// requests sent and answers collected in the test's own thread.
#pragma once

#include "lapzu.h"
#include "lapzucrc.h"
#include "simxmipacket.h"

#include "zucontext.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Wraps one LapZu engine and its buffers. Frames the engine transmits go to send_, and bytes from
// recv_ enter the engine only inside Run. Requests wait in queue_ until Pump gets them accepted.
// Decoded answers pile up in received until Await takes them or the test clears them. Nothing runs
// on its own: every step happens in a call the test makes.
class MgrLink
{
public:
    // The transmit callback ignores what this returns and always reports all n bytes as sent.
    typedef std::function<void(const u8*, u32)> SendFn;
    // Reads what arrived within ms into the buffer; the count.
    typedef std::function<u32(u8*, u32, int ms)> RecvFn;

    // Each callback reaches this object through lz.user, which holds the address the object was
    // built at. The frame buffers are sized for kSize, and each direction gets 10 slots. buffer_
    // takes one recv_ read of up to 65536 bytes.
    MgrLink(bool stream, SendFn send, RecvFn recv, u32 timerBase = 0)
        : send_(std::move(send)), recv_(std::move(recv)), rxFrame_(LapZuRxFrameSize(kSize)),
          txFrame_(LapZuTxFrameSize(kSize)), rxSlots_(10 * LapZuRxSlotSize(kSize)),
          txSlots_(10 * LapZuTxSlotSize(kSize)), buffer_(65536)
    {
        LapZuParams p = LapZuDefaultParams(stream);
        p.transmit = [](LapZu* lz, const u8* b, u32 n) -> u32 {
            static_cast<MgrLink*>(lz->user)->send_(b, n);
            return n;
        };
        // Packets that Decode accepts are appended in arrival order, and those it refuses are only
        // counted. Either way all n bytes are reported as consumed.
        p.deliver = [](LapZu* lz, const u8* b, u32 n) -> u32 {
            SimXmiPacket pk;
            if (SimXmiPacket::Decode(b, n, pk))
                static_cast<MgrLink*>(lz->user)->received.push_back(pk);
            else
                static_cast<MgrLink*>(lz->user)->shortPackets++;
            return n;
        };
        // Room to send reported by the engine drains queued requests at once, without waiting for
        // the next pass of Run.
        p.txSpace = [](LapZu* lz, u32, u32) { static_cast<MgrLink*>(lz->user)->Pump(); };
        // Trace, print and state-change reports are dropped; Active and Ended read lz.state
        // directly instead.
        p.trace = [](LapZu*, char, u32, u32) {};
        p.print = [](LapZu*, u32, const char*, u32, u32, u32, u32) {};
        p.stateChanged = [](LapZu*, u32) {};
        p.rxFrameBuffer = rxFrame_.data();
        p.txFrameBuffer = txFrame_.data();
        p.rxSlots = rxSlots_.data();
        p.txSlots = txSlots_.data();
        p.user = this;
        p.timerBase = timerBase;
        LapZuInit(&lz, &p);
    }

    void Connect() { LapZuConnect(&lz, 1); }
    bool Active() const { return lz.state == LAPZU_ACTIVE; }
    // Counts LAPZU_TERMINATED and every state ordered after it as ended.
    bool Ended() const { return lz.state >= LAPZU_TERMINATED; }

    // Runs the link until pred holds or ms passed.
    bool Run(const std::function<bool()>& pred, u32 ms)
    {
        // The deadline lies ms / 10 ZuClock counts ahead, so Up's 5000 gives 500. Any ms under 10
        // gives a deadline of now, which leaves one check of pred and nothing else.
        u32 end = ZuClock() + ms / 10;
        for (;;) {
            // pred is checked before the deadline, so a condition that already holds returns true
            // even with ms 0.
            if (pred())
                return true;
            // The signed difference keeps the comparison right when the u32 clock wraps.
            if (static_cast<i32>(ZuClock() - end) >= 0)
                return false;
            // Each pass waits at most 5 ms for input; 0 means nothing came.
            u32 n = recv_(buffer_.data(), u32(buffer_.size()), 5);
            if (n)
                LapZuReceive(&lz, buffer_.data(), n);
            // The engine's timers advance on every pass, whether or not bytes arrived.
            LapZuTimer(&lz, ZuClock());
            // Requests queued while the link was not yet active leave as soon as it is.
            Pump();
        }
    }
    bool Up(u32 ms = 5000)
    {
        Connect();
        return Run([this] { return Active(); }, ms);
    }

    // A request; seq 0 takes the next number of the target.
    void Send(u32 target, u16 cls, u16 function, u32 argument, std::vector<u8> data = {},
              u8 seq = 0)
    {
        SimXmiPacket p;
        p.handle = target;
        // A caller that needs to know the number takes it from Next and passes it in. The counter
        // is the same one either way.
        p.seq = seq ? seq : Next(target);
        p.cls = cls;
        p.function = function;
        p.argument = argument;
        p.data = std::move(data);
        queue_.push_back(p.Encode());
        Pump();
    }

    // The first packet of class and function not taken yet (waiting up to ms).
    bool Await(u16 cls, u16 function, SimXmiPacket& out, u32 ms = 3000)
    {
        size_t found = SIZE_MAX;
        Run(
            [&] {
                // Scans from the front, so the oldest match wins. The scan repeats on every pass
                // of Run, so a packet already in received returns without waiting.
                for (size_t i = 0; i < received.size(); i++)
                    if (received[i].cls == cls && received[i].function == function) {
                        found = i;
                        return true;
                    }
                return false;
            },
            ms);
        // Run's result is not used; only whether a match was found decides.
        if (found == SIZE_MAX)
            return false;
        out = received[found];
        // Only the packet taken is erased, so a later Await for the same pair gets the next one,
        // and other packets stay.
        received.erase(received.begin() + static_cast<std::ptrdiff_t>(found));
        return true;
    }

    // A request and its answer's argument (~0u when none came).
    u32 Transact(u32 target, u16 cls, u16 function, u32 argument, std::vector<u8> data = {},
                 SimXmiPacket* reply = nullptr)
    {
        Send(target, cls, function, argument, std::move(data));
        SimXmiPacket r;
        // The answer is looked for in class cls + 1 with the same function. Seq is not compared,
        // so an earlier unclaimed answer of that pair is taken first.
        if (!Await(static_cast<u16>(cls + 1), function, r))
            return ~0u;
        if (reply)
            *reply = r;
        return r.argument;
    }

    u8 Next(u32 target)
    {
        // The counter is keyed by the low 16 bits, so targets that differ only above bit 15 share
        // one.
        u8& n = seqs_[target & 0xFFFF];
        if (n == 0)
            n = 1;
        u8 v = n;
        // The counter runs 1 to 255 and never returns 0, since 0 in Send means take the next.
        // After 255 comes 1.
        n = n == 255 ? 1 : u8(n + 1);
        return v;
    }

    // Public so tests read lz.state through Active and Ended.
    LapZu lz{};
    std::vector<SimXmiPacket> received;
    u32 shortPackets = 0;

private:
    static constexpr u32 kSize = 5120;

    // Queued requests go out in order. The first refusal, or an inactive link, stops the loop with
    // the rest kept, so nothing is dropped or reordered.
    void Pump()
    {
        while (!queue_.empty() && Active() &&
               LapZuSend(&lz, queue_.front().data(), u32(queue_.front().size())))
            queue_.erase(queue_.begin());
    }

    SendFn send_;
    RecvFn recv_;
    std::vector<u8> rxFrame_, txFrame_, rxSlots_, txSlots_, buffer_;
    std::vector<std::vector<u8>> queue_;
    // One counter per low-16-bit target; 0 marks one never used.
    u8 seqs_[65536] = {};
};

// An XmiVariable record.
inline std::vector<u8> VariableRecord(const std::string& name, u32 type, u32 mode,
                                      const std::vector<u8>& value)
{
    // The record layout is the name, a 0 byte, type, mode, the value's length, then the value
    // bytes.
    std::vector<u8> d(name.begin(), name.end());
    d.push_back(0);
    SimPut32(d, type);
    SimPut32(d, mode);
    SimPut32(d, u32(value.size()));
    d.insert(d.end(), value.begin(), value.end());
    return d;
}

// The four bytes of v as SimPut32 lays them out.
inline std::vector<u8> U32Bytes(u32 v)
{
    std::vector<u8> d;
    SimPut32(d, v);
    return d;
}
