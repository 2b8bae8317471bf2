// The engine's entry points, its reset, frame output and the idle states
// (0, 5 and 6); the protocol layers are in lapzureceive.cpp, lapzusetup.cpp
// and lapzuactive.cpp.
#include "lapzuprivate.h"

#include "lapzucrc.h"

#include <cstring>

namespace lapzu
{
namespace
{

// A longer gap between LapZuTimer calls is processed as at most this many ticks.
constexpr u32 kMaxTicksPerCall = 100;
constexpr u32 kMaxWindow = 124;

const char* const kNoErrors = "No LapZu errors";

// Restores the protocol defaults and an idle engine without touching the callbacks or buffers.
// With timerBase 0, T is 100, srtt 100, the poll timeouts 51, and the REJ timeout the smaller of
// 200 and kRejTimeoutCap.
void Reset(LapZu& z)
{
    z.retryLimit = 100;
    z.jThreshold = 10;
    z.traceMask = 0xFFFFFFFF;
    z.T = z.timerBase ? z.timerBase : 100;
    z.srtt = z.T;
    z.pollBase = z.pollTimeout = z.T / 2 + 1;
    z.rejTimeout = Min(2 * z.T, kRejTimeoutCap);
    z.idleBase = z.idlePeriod = 30;

    z.error = 0;
    z.errorText = kNoErrors;
    z.state = LAPZU_PASSIVE;
    z.lastClock = 0;
    z.status = 0;
    z.pendingCode = 0;
    z.jFlag = z.options & LAPZU_OPT_OFFER_J;

    z.Rb = z.rxSize;
    // Both windows are capped at 124 slots, whatever was configured.
    z.Rw = Min(z.rxWindow, kMaxWindow);
    z.Tb = z.txSize;
    z.Tw = Min(z.txWindow, kMaxWindow);
    z.partial = -1;
    z.rxBitmap = 0;
    SetState(z, LAPZU_PASSIVE);
}

// States 0, 5 and 6: the peer's frames are answered with DISC.
u32 IdleHandler(LapZu& z, u32 code, u32 arg)
{
    Trace(z, 'A', code, arg);
    switch (code) {
    case LAPZU_XID:
    case LAPZU_DATA:
    case LAPZU_RR:
    case LAPZU_RNR:
    case LAPZU_REJ:
        // A DISC answers these frames only when no frame is already in transmission. A zero result
        // from SendFrame marks the transmitter busy until LAPZU_EV_TX_DONE clears the bit, so no
        // further DISC goes out in the meantime.
        if (!(z.status & LAPZU_TX_BUSY) && !SendFrame(z, LAPZU_DISC, 0))
            z.status |= LAPZU_TX_BUSY;
        break;
    case LAPZU_EV_TX_DONE:
        z.status &= ~LAPZU_TX_BUSY;
        break;
    default:
        break;
    }
    // Idle states always report success.
    return 1;
}

void CopyBytes(void* dst, const void* src, u32 count)
{
    std::memcpy(dst, src, count);
}

void CopyWords(void* dst, const void* src, u32 words)
{
    std::memcpy(dst, src, static_cast<size_t>(words) * 4);
}

} // namespace

void ResetLinkVariables(LapZu& z)
{
    z.txHead = z.txTail = z.txNext = 0;
    z.VS = z.VA = z.VR = 0;
    z.deliverIndex = 0;
    // Only the transmit-busy bit survives, because a frame may still be on its way out.
    z.status &= LAPZU_TX_BUSY;
    z.t1 = z.pollTimer = z.rejTimer = z.discTimer = z.retries = z.idleTimer = 0;
    z.pendingCode = 0;
    u32 slotSize = LapZuRxSlotSize(z.rxSize);
    // The first Rw receive entries point into rxSlots at slot-size steps, with their length field
    // zeroed; the others are null. All 256 transmit map entries become unassigned.
    for (u32 i = 0; i < 256; i++) {
        if (i < z.Rw) {
            z.rxSlotOf[i] = z.rxSlots + i * slotSize;
            Put16(z.rxSlotOf[i], 0);
        } else {
            z.rxSlotOf[i] = nullptr;
        }
        z.txMap[i] = {-1, 0};
    }
}

u32 SendFrame(LapZu& z, u32 code, u32 arg)
{
    Trace(z, 'Q', code, arg);
    const u8* info = nullptr;
    u32 length = 0;
    switch (code) {
    case LAPZU_XID:
        info = z.xidInfo;
        length = z.xidLength;
        break;
    case LAPZU_DATA: {
        // An unassigned entry has slot -1, which becomes a huge value as u32. It fails the window
        // check below, so the frame is reported and not sent.
        const LapZuTxMapEntry& e = z.txMap[LapZuArgNS(arg)];
        if (static_cast<u32>(e.slot) >= z.Tw) {
            Print(z, 60, "LapZuSendFrame LaVg = %u >= max. Tx windows size = %u",
                  static_cast<u32>(e.slot), z.Tw);
            return 1;
        }
        info = TxSlot(z, static_cast<u32>(e.slot)) + kSlotInfo;
        length = e.length;
        // Each data frame sent restarts the idle period.
        z.idlePeriod = z.idleBase;
        break;
    }
    case LAPZU_SABME:
    case LAPZU_UA:
    case LAPZU_DISC:
    case LAPZU_RR:
    case LAPZU_RNR:
    case LAPZU_REJ:
    case LAPZU_SREJ:
    case LAPZU_UI:
    case LAPZU_DM:
        break;
    default:
        Print(z, 60, "Unexpected LapZu frame code to transmit = %08Xh:%08Xh", code, arg);
        return 1;
    }
    // The payload is limited to txSize bytes.
    if (length > z.txSize)
        length = z.txSize;

    u8 header[LAPZU_HEADER_SIZE];
    LapZuPutHeader(header, code, arg);
    u32 count;
    // Stream links encode the header, payload and CRC through LapZuCodeStream. Datagram links copy
    // the header, then the payload in whole words, so a 5-byte payload copies 8 bytes while count
    // stays header plus 5.
    if (z.flags & LAPZU_FLAG_STREAM) {
        count = LapZuCodeStream(z.txFrame, header, info, length, z.crcUpdate);
    } else {
        z.copyBytes(z.txFrame, header, LAPZU_HEADER_SIZE);
        if (length)
            z.copyWords(z.txFrame + LAPZU_HEADER_SIZE, info, (length + 3) / 4);
        count = LAPZU_HEADER_SIZE + length;
    }
    // Returns 1 when transmit returns nonzero or when the frame was refused above, and 0
    // otherwise.
    return z.transmit(&z, z.txFrame, count) != 0;
}

// The engine's current state alone decides which layer handles the event.
u32 Dispatch(LapZu& z, u32 code, u32 arg)
{
    switch (z.state) {
    case LAPZU_WAIT_CALL:
    case LAPZU_CALLING:
        return SetupHandler(z, code, arg);
    case LAPZU_ACTIVE:
    case LAPZU_DISCONNECTING:
        return ActiveHandler(z, code, arg);
    default:
        return IdleHandler(z, code, arg);
    }
}

} // namespace lapzu

using namespace lapzu;

const char* LapZu::GetStateName(const LapZu* lz, i32 state)
{
    // A negative state asks for the engine's own current state.
    u32 s = state < 0 ? lz->state : static_cast<u32>(state);
    switch (s) {
    case LAPZU_PASSIVE:
        return "Passive state: impossible";
    case LAPZU_WAIT_CALL:
        return "Waiting for the incoming call";
    case LAPZU_CALLING:
        return "Performing outcoming call";
    case LAPZU_ACTIVE:
        return "Active state";
    case LAPZU_DISCONNECTING:
        return "Performing disconnect procedure";
    case LAPZU_TERMINATED:
        return "Link was terminated: DISC was sent or received";
    case LAPZU_PROTOCOL_ERROR:
        return "Protocol error";
    default:
        return "Undefined LapZu::GetStateName state";
    }
}

u32 LapZuInit(LapZu* lz, const LapZuParams* p)
{
    LapZu& z = *lz;
    // With no params the earlier configuration is kept and only Reset runs.
    if (p) {
        z.user = p->user;
        z.transmit = p->transmit;
        z.deliver = p->deliver;
        z.txSpace = p->txSpace;
        z.trace = p->trace;
        z.outOfFrame = p->outOfFrame;
        z.print = p->print;
        z.stateChanged = p->stateChanged;
        z.copyBytes = p->copyBytes;
        z.copyWords = p->copyWords;
        z.crcUpdate = p->crcUpdate;
        z.timerBase = p->timerBase;
        z.flags = p->flags;
        z.rxSize = p->rxSize;
        z.rxWindow = p->rxWindow;
        z.txSize = p->txSize;
        z.txWindow = p->txWindow;
        z.rxFrame = p->rxFrameBuffer;
        z.txFrame = p->txFrameBuffer;
        z.rxSlots = p->rxSlots;
        z.txSlots = p->txSlots;
        z.localN = p->xidN;
        z.localV = p->xidV;
        z.localS = p->xidS;
        z.localR = p->xidR;
        z.localF = p->xidF;
    }
    Reset(z);
    return 1;
}

u32 LapZuConnect(LapZu* lz, u32 outgoing)
{
    Reset(*lz);
    // The state is set before LAPZU_EV_START, so the setup layer sees the direction and also
    // receives it as the argument.
    SetState(*lz, outgoing ? LAPZU_CALLING : LAPZU_WAIT_CALL);
    return Dispatch(*lz, LAPZU_EV_START, outgoing);
}

u32 LapZuReceive(LapZu* lz, const u8* bytes, u32 count)
{
    LapZu& z = *lz;
    if (z.flags & LAPZU_FLAG_STREAM)
        return ReceiveStream(z, bytes, count);
    return ReceiveDatagram(z, bytes, count);
}

u32 LapZuSend(LapZu* lz, const u8* bytes, u32 count)
{
    LapZu& z = *lz;
    if (z.state != LAPZU_ACTIVE || count > z.Tb)
        return 0;
    // One slot is always left empty, so head equal to tail means empty. With Tw 4, head 3 and tail
    // 0, free is -4+4 = 0, and the packet is refused.
    i32 free = static_cast<i32>(z.txTail) - static_cast<i32>(z.txHead) - 1;
    if (free < 0)
        free += static_cast<i32>(z.Tw);
    if (free <= 0)
        return 0;
    u8* slot = TxSlot(z, z.txHead);
    // Each slot holds a 16-bit length followed by the bytes at kSlotInfo.
    Put16(slot, count);
    if (count)
        z.copyBytes(slot + kSlotInfo, bytes, count);
    z.txHead = (z.txHead + 1) % z.Tw;
    return Dispatch(z, LAPZU_EV_QUEUED, 2);
}

u32 LapZuTimer(LapZu* lz, u32 now)
{
    LapZu& z = *lz;
    // On the first call, lastClock is set one tick back, so exactly one tick runs.
    if (z.lastClock == 0)
        z.lastClock = now - 1;
    // Unsigned subtraction still counts correctly when now wraps past zero.
    u32 ticks = now - z.lastClock;
    if (ticks > kMaxTicksPerCall)
        ticks = kMaxTicksPerCall;
    for (u32 i = 0; i < ticks; i++) {
        z.lastClock++;
        // If a tick handler fails, the call returns 0 with lastClock advanced only by the ticks
        // already run.
        if (!Dispatch(z, LAPZU_EV_TICK, now & 0xFFFF))
            return 0;
    }
    // Ticks above the cap are dropped rather than carried into the next call.
    z.lastClock = now;
    return 1;
}

u32 LapZuDisconnect(LapZu* lz)
{
    if (lz->state != LAPZU_ACTIVE)
        return 0;
    return Dispatch(*lz, LAPZU_EV_DISCONNECT, 0);
}

u32 LapZuEvent(LapZu* lz, u32 code)
{
    // Other codes are ignored and reported as success.
    if (code != LAPZU_EV_TX_DONE && code != LAPZU_EV_RX_READY)
        return 1;
    return Dispatch(*lz, code, 0);
}

bool LapZuTakesPackets(const LapZu* lz)
{
    return lz->state == LAPZU_ACTIVE && lz->phase == kPhaseActive;
}

u32 LapZuHeldPackets(const LapZu* lz)
{
    // The guard avoids dividing by zero before the window is set. With Tw 4, head 1 and tail 3,
    // (1+4-3)%4 = 2 packets are held.
    if (lz->Tw == 0)
        return 0;
    return (lz->txHead + lz->Tw - lz->txTail) % lz->Tw;
}

bool LapZuPeerLeaving(const LapZu* lz)
{
    return lz->phase == kPhasePeerDiscAnswered || lz->phase == kPhasePeerGone;
}

bool LapZuEngaged(const LapZu* lz)
{
    // True for anything other than waiting for a call in the idle phase.
    return lz->state != LAPZU_WAIT_CALL || lz->phase != kPhaseIdle;
}

LapZuParams LapZuDefaultParams(bool stream)
{
    // Value-initialized: transmit, deliver and the other callbacks and buffers stay null, and only
    // the copy, CRC, flags and size defaults are filled.
    LapZuParams p{};
    p.copyBytes = &CopyBytes;
    p.copyWords = &CopyWords;
    p.crcUpdate = &LapZuCrc16;
    p.flags = stream ? LAPZU_FLAG_STREAM : 0;
    p.rxSize = p.txSize = LAPZU_INFO_SIZE;
    p.rxWindow = p.txWindow = LAPZU_WINDOW;
    return p;
}
