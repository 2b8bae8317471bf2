// libFuzzer target for the link engine: arbitrary bytes into both receive
// parsers and into a running engine (the unit's role by default), with the
// host's own calls (ticks, sends, refused and resumed deliveries) mixed in.
// Any crash, sanitizer report, internal error or broken invariant is a
// finding.
//
// Input: byte 0 selects the set-up (bit 0 stream form, bit 1 call out
// instead of waiting, bit 2 small sizes and windows); then records of
// [operation][length, 2 bytes little-endian][payload].
#include "lapzu.h"
#include "lapzucrc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

struct Host {
    LapZu lz;
    std::vector<u8> rxFrame, txFrame, rxSlots, txSlots;
    bool refuse = false;
    u32 takeLimit = 0;
    u32 now = 1;
};

[[noreturn]] void Finding(const char* what, u32 a = 0, u32 b = 0)
{
    std::fprintf(stderr, "finding: %s (%u, %u)\n", what, a, b);
    std::abort();
}

Host& Of(LapZu* lz)
{
    return *static_cast<Host*>(lz->user);
}

u32 Transmit(LapZu* lz, const u8* bytes, u32 count)
{
    Host& h = Of(lz);
    if (count > h.txFrame.size() || bytes != h.txFrame.data())
        Finding("frame outside the transmit buffer", count, u32(h.txFrame.size()));
    if (!(lz->flags & LAPZU_FLAG_STREAM) && (count < 4 || bytes[0] != LAPZU_SIGNATURE))
        Finding("malformed datagram sent", count);
    if ((lz->flags & LAPZU_FLAG_STREAM) && bytes[0] != LAPZU_FLAG)
        Finding("stream frame without start byte");
    return count;
}

u32 Deliver(LapZu* lz, const u8* bytes, u32 count)
{
    Host& h = Of(lz);
    volatile u8 sink = 0;
    for (u32 i = 0; i < count; i++)
        sink = sink ^ bytes[i]; // every byte offered must be readable
    (void)sink;
    if (count > lz->Rb)
        Finding("packet longer than the receive size", count, lz->Rb);
    if (h.refuse)
        return 0;
    return h.takeLimit && count > h.takeLimit ? h.takeLimit : count;
}

void TxSpace(LapZu*, u32, u32) {}
void Trace(LapZu*, char, u32, u32) {}
void Print(LapZu*, u32 level, const char* format, u32 a1, u32 a2, u32, u32)
{
    if (level >= 60) {
        std::fprintf(stderr, "%s\n", format);
        Finding("internal error", a1, a2);
    }
}
void StateChanged(LapZu*, u32 state)
{
    if (state > LAPZU_PROTOCOL_ERROR)
        Finding("state out of range", state);
}
void CheckInvariants(const LapZu& z)
{
    if (z.state > LAPZU_PROTOCOL_ERROR)
        Finding("state", z.state);
    if (z.state != LAPZU_ACTIVE && z.state != LAPZU_DISCONNECTING)
        return;
    if (z.Tw < 2 || z.Tw > 124 || z.Rw > 124)
        Finding("windows", z.Tw, z.Rw);
    if (((z.VS - z.VA) & 0xFF) > z.Tw)
        Finding("more than the window unacknowledged", z.VS, z.VA);
    if (z.txHead >= z.Tw || z.txTail >= z.Tw || z.txNext >= z.Tw)
        Finding("transmit queue index", z.txHead, z.txTail);
    u32 slots = 0;
    for (u32 i = 0; i < 256; i++)
        slots += z.rxSlotOf[i] != nullptr;
    if (slots != z.Rw)
        Finding("receive slots", slots, z.Rw);
    if (((z.VR - z.deliverIndex) & 0xFF) > z.Rw)
        Finding("received beyond the window", z.VR, z.deliverIndex);
    if (z.Tb > z.txSize || z.Rb > z.rxSize)
        Finding("sizes", z.Tb, z.Rb);
}

void Setup(Host& h, u8 mode)
{
    bool small = mode & 4;
    u32 rxSize = small ? 64 : 5120, txSize = small ? 48 : 5120;
    u8 rxWindow = small ? 3 : 10, txWindow = small ? 2 : 10;
    h.rxFrame.assign(LapZuRxFrameSize(rxSize), 0);
    h.txFrame.assign(LapZuTxFrameSize(txSize), 0);
    h.rxSlots.assign(size_t(rxWindow) * LapZuRxSlotSize(rxSize), 0);
    h.txSlots.assign(size_t(txWindow) * LapZuTxSlotSize(txSize), 0);
    LapZuParams p = LapZuDefaultParams(mode & 1);
    p.transmit = Transmit;
    p.deliver = Deliver;
    p.txSpace = TxSpace;
    p.trace = Trace;
    p.print = Print;
    p.stateChanged = StateChanged;
    p.rxSize = rxSize;
    p.rxWindow = rxWindow;
    p.txSize = txSize;
    p.txWindow = txWindow;
    p.rxFrameBuffer = h.rxFrame.data();
    p.txFrameBuffer = h.txFrame.data();
    p.rxSlots = h.rxSlots.data();
    p.txSlots = h.txSlots.data();
    p.user = &h;
    std::memset(&h.lz, 0, sizeof h.lz);
    h.lz.options = (mode >> 3) & 0x11;
    LapZuInit(&h.lz, &p);
    LapZuConnect(&h.lz, (mode >> 1) & 1);
}

// A frame built from the payload (code, three argument bytes, information
// field), coded in the engine's own form so that it passes the parser.
void ReceiveFrame(Host& h, const u8* p, u32 n)
{
    if (n < 4)
        return;
    u32 code = p[0] & 0x1F;
    u32 arg = p[1] | p[2] << 8 | p[3] << 16;
    u8 header[4];
    LapZuPutHeader(header, code, arg);
    std::vector<u8> frame;
    if (h.lz.flags & LAPZU_FLAG_STREAM) {
        frame.resize(2 * (n + 16));
        frame.resize(LapZuCodeStream(frame.data(), header, p + 4, n - 4, LapZuCrc16));
    } else {
        frame.assign(header, header + 4);
        frame.insert(frame.end(), p + 4, p + n);
    }
    LapZuReceive(&h.lz, frame.data(), u32(frame.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Host h;
    Setup(h, data[0]);
    CheckInvariants(h.lz);
    size_t pos = 1;
    while (pos + 3 <= size) {
        u8 op = data[pos];
        u32 n = data[pos + 1] | data[pos + 2] << 8;
        pos += 3;
        if (n > size - pos)
            n = u32(size - pos);
        // Copies, so that a read past the payload is caught.
        std::vector<u8> payload(data + pos, data + pos + n);
        pos += n;
        const u8* p = payload.data();
        switch (op % 6) {
        case 0:
            LapZuReceive(&h.lz, p, n);
            break;
        case 1:
            ReceiveFrame(h, p, n);
            break;
        case 2:
            h.now += n ? p[0] + (n > 1 ? p[1] << 8 : 0) : 1;
            LapZuTimer(&h.lz, h.now);
            break;
        case 3:
            LapZuSend(&h.lz, p, n);
            break;
        case 4:
            h.refuse = n && (p[0] & 1);
            h.takeLimit = n > 1 ? p[1] : 0;
            break;
        default:
            if (n && p[0] % 3 == 0)
                LapZuDisconnect(&h.lz);
            else
                LapZuEvent(&h.lz, n && p[0] % 3 == 1 ? LAPZU_EV_TX_DONE : LAPZU_EV_RX_READY);
            break;
        }
        CheckInvariants(h.lz);
    }
    return 0;
}
