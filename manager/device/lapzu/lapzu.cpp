#include "lapzu.h"

namespace
{

constexpr u32 kRoundTripCap = 10000;
// REJ time-outs double on every expiry and gap; past this they would wrap.
constexpr u32 kRejTimeoutCap = 10000;
constexpr u32 kMaxTicksPerCall = 100;
constexpr u32 kMaxWindow = 124;
constexpr u32 kSetupRetryLimit = 7;

constexpr u32 kPhaseActive = 0x1010;
constexpr u32 kPhaseDiscRequested = 0x11;
constexpr u32 kPhaseDiscSent = 0x12;

const char* const kNoErrors = "No LapZu errors";

inline u32 Seq(u32 v)
{
    return v & 0xFF;
}
inline u32 Min(u32 a, u32 b)
{
    return a < b ? a : b;
}
inline u32 Max(u32 a, u32 b)
{
    return a > b ? a : b;
}
inline u32 Get16(const u8* p)
{
    return p[0] | static_cast<u32>(p[1]) << 8;
}
inline void Put16(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// Slots: a u16 length, two spare bytes, then the information field, so that
// the field starts on a word.
constexpr u32 kSlotInfo = 4;

inline u8* TxSlot(LapZu& z, u32 i)
{
    return z.txSlots + i * LapZuTxSlotSize(z.txSize);
}

void Print(LapZu& z, u32 level, const char* format, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0)
{
    if (z.print)
        z.print(&z, level, format, a1, a2, a3, a4);
}

void Trace(LapZu& z, char letter, u32 code, u32 arg)
{
    if (z.trace)
        z.trace(&z, letter, code, arg);
}

void Status(LapZu& z, u32 code, u32 arg)
{
    if (z.traceMask & 1)
        Trace(z, 'S', code, arg);
}

// Traces 4, 5 and 6 around DATA frames.
void DataStatus(LapZu& z, u32 code, u32 arg)
{
    if ((z.traceMask & 5) == 5)
        Trace(z, 'S', code, arg);
}

void SetState(LapZu& z, u32 state)
{
    z.state = state;
    if (z.stateChanged)
        z.stateChanged(&z, state);
}

void SetError(LapZu& z, u32 code, const char* text)
{
    if (z.error == 0) {
        z.error = code;
        z.errorText = text;
    }
}

u32 SetupTimeout(const LapZu& z)
{
    return Max(z.T, 40);
}

void DoubleIdlePeriod(LapZu& z)
{
    if (z.idlePeriod < 16 * z.idleBase)
        z.idlePeriod *= 2;
}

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
    z.Rw = Min(z.rxWindow, kMaxWindow);
    z.Tb = z.txSize;
    z.Tw = Min(z.txWindow, kMaxWindow);
    z.partial = -1;
    z.rxBitmap = 0;
    SetState(z, LAPZU_PASSIVE);
}

void ResetLinkVariables(LapZu& z)
{
    z.txHead = z.txTail = z.txNext = 0;
    z.VS = z.VA = z.VR = 0;
    z.deliverIndex = 0;
    z.status &= LAPZU_TX_BUSY;
    z.t1 = z.pollTimer = z.rejTimer = z.discTimer = z.retries = z.idleTimer = 0;
    z.pendingCode = 0;
    u32 slotSize = LapZuRxSlotSize(z.rxSize);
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

void BuildXid(LapZu& z)
{
    LapZuXidValues x{z.jFlag & 1, z.Rb,     z.Tb,     z.Rw,     z.Tw,
                     z.localN,    z.localV, z.localS, z.localR, z.localF};
    z.xidLength = LapZuBuildXid(z.xidInfo, x);
}

void SetPending(LapZu& z, u32 code, u32 arg)
{
    z.pendingCode = code;
    z.pendingArg = arg;
}

// ---------------------------------------------------------------------------
// Frame output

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
        const LapZuTxMapEntry& e = z.txMap[LapZuArgNS(arg)];
        if (static_cast<u32>(e.slot) >= z.Tw) {
            Print(z, 60, "LapZuSendFrame LaVg = %u >= max. Tx windows size = %u",
                  static_cast<u32>(e.slot), z.Tw);
            return 1;
        }
        info = TxSlot(z, static_cast<u32>(e.slot)) + kSlotInfo;
        length = e.length;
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
    if (length > z.txSize)
        length = z.txSize;

    u8 header[LAPZU_HEADER_SIZE];
    LapZuPutHeader(header, code, arg);
    u32 count;
    if (z.flags & LAPZU_FLAG_STREAM) {
        count = LapZuCodeStream(z.txFrame, header, info, length, z.crcUpdate);
    } else {
        z.copyBytes(z.txFrame, header, LAPZU_HEADER_SIZE);
        if (length)
            z.copyWords(z.txFrame + LAPZU_HEADER_SIZE, info, (length + 3) / 4);
        count = LAPZU_HEADER_SIZE + length;
    }
    return z.transmit(&z, z.txFrame, count) != 0;
}

// ---------------------------------------------------------------------------
// XID reader

u32 GetValue32(const u8* v, u32 length)
{
    // The peer's fields hold 4 bytes; a longer value is cut to its first four.
    u32 value = 0;
    for (u32 i = 0; i < length && i < 4; i++)
        value |= static_cast<u32>(v[i]) << (8 * i);
    return value;
}

// Reads the XID in the receive buffer and lowers sizes and windows to the
// peer's. false: refused.
bool ReadXid(LapZu& z)
{
    u32 length = Min(z.rxLength, z.rxSize);
    const u8* p = z.rxFrame + LAPZU_HEADER_SIZE;
    u32 peerRb = LAPZU_XID_DEFAULT_SIZE, peerTb = LAPZU_XID_DEFAULT_SIZE;
    u32 peerRw = LAPZU_XID_DEFAULT_WINDOW, peerTw = LAPZU_XID_DEFAULT_WINDOW;
    u32 peerJ = 0;
    bool dump = (z.traceMask & 8) != 0;
    if (dump)
        Print(z, 10, "Received XID (%u.):", length);

    u32 pos = 0;
    while (length - pos >= 2) {
        u32 id = p[pos];
        u32 size = p[pos + 1];
        pos += 2;
        u32 remaining = length - pos;
        if (dump)
            Print(z, 10, ", %c%u", id, size);
        if (size > remaining) {
            Print(z, 50, "XID parameter '%c'(%u.) overlaps XID buffer size %u.", id, size,
                  remaining);
            break;
        }
        const u8* v = p + pos;
        pos += size;
        switch (id) {
        case 'M':
            if (size != LAPZU_XID_MAIN_SIZE) {
                Print(z, 50, "Bad XID main parameters size = %u.", size);
                break;
            }
            if (v[1] != LAPZU_XID_VERSION) {
                Print(z, 52, "Undefined remote LapZu protocol version code: %u/%u", v[1],
                      LAPZU_XID_VERSION);
                return false;
            }
            peerJ = v[2] & 1;
            peerRb = Get16(v + 4);
            peerTb = Get16(v + 6);
            peerRw = Get16(v + 8);
            peerTw = Get16(v + 10);
            break;
        case 'N':
            z.remoteN = GetValue32(v, size);
            break;
        case 'V':
            z.remoteV = GetValue32(v, size);
            break;
        case 'S':
            z.remoteS = GetValue32(v, size);
            break;
        case 'R':
            z.remoteR = GetValue32(v, size);
            break;
        case 'F':
            z.remoteF = GetValue32(v, size);
            break;
        default:
            break;
        }
    }

    if (dump) {
        Print(z, 10, "->Rb:%u,Tb:%u,Rw:%u,Tw:%u, ", peerRb, peerTb, peerRw, peerTw);
        Print(z, 10, "J:%u, H:%c%c.", peerJ, (z.remoteN >> 8) & 0xFF, z.remoteN & 0xFF);
        Print(z, 10, "%02u.%02u.%02u.%02u, ", z.remoteV & 0xFF, (z.remoteV >> 8) & 0xFF,
              (z.remoteV >> 16) & 0xFF, z.remoteV >> 24);
        Print(z, 10, "S:SN%010u-RN%010u, F:%08Xh", z.remoteS, z.remoteR, z.remoteF);
    }
    // A window below 2 leaves no packet room in the send queue (0 would
    // also be a modulus), and a size of 0 carries nothing.
    if (peerRw < 2 || peerRb == 0 || peerTb == 0) {
        Print(z, 52, "Unacceptable remote LapZu parameters: Rb:%u,Tb:%u,Rw:%u", peerRb, peerTb,
              peerRw);
        return false;
    }

    z.Rb = Min(z.Rb, peerTb);
    z.Tb = Min(z.Tb, peerRb);
    z.Rw = Min(z.Rw, peerTw);
    z.Tw = Min(z.Tw, peerRw);
    if (peerJ == 0)
        z.jFlag &= ~1u;
    return true;
}

// ---------------------------------------------------------------------------
// Connection set-up (states 1 and 2)

void StartOwnCall(LapZu& z)
{
    BuildXid(z);
    SetPending(z, LAPZU_XID, LAPZU_ARG_CR);
    z.t1 = SetupTimeout(z);
    z.phase = 0x100 | (z.phase & 0xFF);
}

void Connected(LapZu& z)
{
    z.phase = 0x404;
    z.VS = z.VA = z.VR = z.deliverIndex = 0;
    z.status &= LAPZU_TX_BUSY;
    z.t1 = z.t1Start = z.pollTimer = z.rejTimer = z.retries = 0;
    z.idleTimer = z.idleBase;
    Status(z, 3, z.idleTimer);
    z.startRejTimer = z.inSequence = z.srejQueue = z.lastNS = 0;
    Status(z, 9, 0);
    z.phase = kPhaseActive;
    SetState(z, LAPZU_ACTIVE);
}

void SetupSendLoop(LapZu& z)
{
    while (!(z.status & LAPZU_TX_BUSY)) {
        if (z.pendingCode) {
            u32 code = z.pendingCode;
            z.pendingCode = 0;
            if (!SendFrame(z, code, z.pendingArg)) {
                z.status |= LAPZU_TX_BUSY;
                return;
            }
            continue;
        }
        // The peer's call is answered and this side has none under way.
        if (z.phase == 0x003) {
            StartOwnCall(z);
            continue;
        }
        if (z.phase == 0x303)
            Connected(z);
        return;
    }
}

u32 SetupTick(LapZu& z)
{
    if (z.t1 == 0 || --z.t1 != 0)
        return 1;
    z.t1 = SetupTimeout(z);
    u32 reason;
    const char* text;
    switch (z.phase >> 8) {
    case 1:
        BuildXid(z);
        SetPending(z, LAPZU_XID, LAPZU_ARG_CR);
        reason = LAPZU_ERR_XID_REPLY_TIMEOUT;
        text = "XID-reply timeout";
        break;
    case 2:
        SetPending(z, LAPZU_SABME, LAPZU_ARG_CR | LAPZU_ARG_PF);
        reason = LAPZU_ERR_SABME_TIMEOUT;
        text = "SABME timeout";
        break;
    case 3:
        reason = LAPZU_ERR_XID_COMMAND_TIMEOUT;
        text = "XID-command timeout";
        break;
    default:
        Print(z, 60, "Undefined LapZu connect timeout code = %08Xh", z.phase);
        reason = LAPZU_ERR_XID_COMMAND_TIMEOUT;
        text = "XID-command timeout";
        break;
    }
    if (z.retries++ > Min(z.retryLimit, kSetupRetryLimit)) {
        SetError(z, reason, text);
        SetState(z, LAPZU_PROTOCOL_ERROR);
        return 0;
    }
    return 1;
}

u32 SetupHandler(LapZu& z, u32 code, u32 arg)
{
    Trace(z, 'A', code, arg);
    switch (code) {
    case LAPZU_EV_START:
        z.parseState = 0;
        z.phase = 0;
        ResetLinkVariables(z);
        if (arg) {
            BuildXid(z);
            z.t1 = SetupTimeout(z);
            SetPending(z, LAPZU_XID, LAPZU_ARG_CR);
            z.phase = 0x101;
        }
        break;
    case LAPZU_XID:
        if (!ReadXid(z)) {
            SetError(z, LAPZU_ERR_BAD_XID, "Bad XID frame received");
            SetState(z, LAPZU_PROTOCOL_ERROR);
            return 0;
        }
        ResetLinkVariables(z);
        if (z.phase == 0)
            z.phase = 0x101;
        if (!(arg & LAPZU_ARG_CR)) {
            if ((z.phase >> 8) == 1) {
                z.t1 = SetupTimeout(z);
                SetPending(z, LAPZU_SABME, LAPZU_ARG_CR | LAPZU_ARG_PF);
                z.phase = 0x200 | (z.phase & 0xFF);
            }
        } else {
            z.t1 = SetupTimeout(z);
            z.phase = (z.phase & 0xFF00) | 2;
            BuildXid(z);
            SetPending(z, LAPZU_XID, 0);
        }
        // The reset above stopped the retransmission timer; a late XID reply
        // must not leave this side waiting without one.
        if (z.t1 == 0)
            z.t1 = SetupTimeout(z);
        break;
    case LAPZU_SABME:
        SetPending(z, LAPZU_UA, LAPZU_ARG_PF);
        z.phase = (z.phase & 0xFF00) | 3;
        if ((z.phase >> 8) == 1)
            z.phase &= 0xFF;
        break;
    case LAPZU_UA:
        if ((z.phase >> 8) == 2)
            z.phase = 0x300 | (z.phase & 0xFF);
        break;
    case LAPZU_DISC:
        SetError(z, LAPZU_ERR_DISC, "DISC while connection establishing phase");
        SetState(z, LAPZU_TERMINATED);
        return 0;
    case LAPZU_RR:
    case LAPZU_RNR:
        if (!(z.status & LAPZU_TX_BUSY) && !SendFrame(z, LAPZU_DISC, LAPZU_ARG_PF))
            z.status |= LAPZU_TX_BUSY;
        break;
    case LAPZU_DM:
        break;
    case LAPZU_EV_TICK:
        if (!SetupTick(z))
            return 0;
        break;
    case LAPZU_EV_TX_DONE:
        z.status &= ~LAPZU_TX_BUSY;
        break;
    case LAPZU_EV_ABORT:
        z.badFrames++;
        break;
    default:
        if (code < 32)
            Print(z, 40, "Undefined LapZu-connection code %04X:%04X", code, arg);
        break;
    }
    SetupSendLoop(z);
    return 1;
}

// ---------------------------------------------------------------------------
// Active states (3 and 4)

void TellSpace(LapZu& z)
{
    if (z.phase != kPhaseActive || !z.txSpace)
        return;
    i32 free = static_cast<i32>(z.txTail) - static_cast<i32>(z.txHead) - 1;
    if (free < 0)
        free += static_cast<i32>(z.Tw);
    if (free > 0)
        z.txSpace(&z, z.Tb, static_cast<u32>(free));
}

void Acknowledge(LapZu& z, u32 arg, bool goBack)
{
    u32 nr = LapZuArgNR(arg);
    z.lastNR = nr;
    if (arg & LAPZU_ARG_CR) {
        z.status |= LAPZU_ACK_DUE;
        if (arg & LAPZU_ARG_PF) {
            z.status |= LAPZU_FINAL_DUE | LAPZU_POLL_SEEN;
            z.rejTimer = 0;
            z.rxBitmap = 0;
            z.status &= ~LAPZU_SREJ_MODE;
        }
    } else if (arg & LAPZU_ARG_PF) {
        u32 reply = z.pollTimeout > z.pollTimer ? z.pollTimeout - z.pollTimer : 0;
        z.idleTimer = z.idlePeriod;
        DoubleIdlePeriod(z);
        z.retries = 0;
        bool expected = (z.status & LAPZU_POLL_OUTSTANDING) != 0;
        Status(z, expected ? 2 : 14, reply);
        Status(z, 3, z.idleTimer);
        if (!expected) {
            z.pollTimeout++;
        } else {
            z.status &= ~LAPZU_POLL_OUTSTANDING;
            z.pollTimer = 0;
            goBack = true;
        }
    }

    if (Seq(nr - z.VA) > z.Tw || Seq(z.VS - nr) > z.Tw) {
        Status(z, 15, z.VS << 16 | z.VA << 8 | nr);
        return;
    }
    if (goBack && !(z.status & LAPZU_POLL_OUTSTANDING) && z.VS != nr)
        z.VS = nr;
    bool released = false;
    while (z.VA != nr) {
        z.txMap[z.VA] = {-1, 0};
        z.txTail = (z.txTail + 1) % z.Tw;
        z.VA = Seq(z.VA + 1);
        released = true;
    }
    if (!released)
        return;
    if (!(z.status & LAPZU_POLL_OUTSTANDING)) {
        u32 roundTrip = z.t1Start > z.t1 ? z.t1Start - z.t1 : 0;
        DataStatus(z, 6, roundTrip);
        roundTrip = Min(roundTrip, kRoundTripCap);
        z.srtt = (roundTrip + 7 * z.srtt) / 8;
        if (z.srtt < 4)
            z.srtt = 3;
        if (z.VS == z.VA) {
            z.t1 = 0;
            z.idleTimer = z.idlePeriod;
            DoubleIdlePeriod(z);
            Status(z, 3, z.idleTimer);
        } else {
            z.t1 = z.t1Start = 2 * z.srtt;
            if (z.idleTimer)
                DataStatus(z, 4, z.idleTimer);
            DataStatus(z, 5, z.t1);
            z.idleTimer = 0;
        }
    }
    z.retries = 0;
    TellSpace(z);
}

void RejectEntry(LapZu& z)
{
    z.status |= LAPZU_REJECT_STATE | LAPZU_REJ_TO_SEND;
    z.status &= ~LAPZU_REJ_REPEATED;
    Status(z, 7, z.rejTimeout);
    z.rejTimer = 0;
    if (z.inSequence >= z.jThreshold && (z.jFlag & 1))
        z.status |= LAPZU_SREJ_MODE;
}

void DeliveryLoop(LapZu& z)
{
    while (!(z.status & LAPZU_DELIVERY_BLOCKED) && z.deliverIndex != z.VR) {
        u8* slot = z.rxSlotOf[z.deliverIndex];
        if (!slot) {
            Print(z, 60, "Undefined LapZu receive slot for %u.", z.deliverIndex);
            return;
        }
        u32 length = Get16(slot);
        u32 offset = z.partial < 0 ? 0 : static_cast<u32>(z.partial);
        if (offset > length)
            offset = length;
        u32 left = length - offset;
        u32 taken = z.deliver ? z.deliver(&z, slot + kSlotInfo + offset, left) : left;
        if (taken >= left) {
            Put16(slot, 0);
            z.rxSlotOf[z.deliverIndex] = nullptr;
            z.rxSlotOf[Seq(z.deliverIndex + z.Rw)] = slot;
            z.deliverIndex = Seq(z.deliverIndex + 1);
            z.partial = -1;
        } else {
            // Each partial take goes on where the last one ended.
            z.partial = static_cast<i32>(offset + taken);
            Status(z, 11, left - taken);
            z.status |= LAPZU_DELIVERY_BLOCKED;
            return;
        }
    }
}

void EndLocalBusyWhenDrained(LapZu& z)
{
    if (z.deliverIndex == z.VR && (z.status & LAPZU_LOCAL_BUSY)) {
        Status(z, 12, 0);
        z.status &= ~LAPZU_LOCAL_BUSY;
        z.status |= LAPZU_SEND_SUPERVISORY;
    }
}

bool Newer(u32 a, u32 b, u32 tw)
{
    return a < b || Seq(a - b) >= 256 - tw;
}

void RejectDecision(LapZu& z, u32 ns)
{
    if (!(z.status & LAPZU_SREJ_MODE)) {
        bool newer = Newer(z.lastNS, ns, z.Tw);
        bool ahead = z.VR <= ns || Seq(z.VR - ns) >= 256 - z.Tw;
        bool rejecting = (z.status & LAPZU_REJECT_STATE) != 0;
        if ((newer && ahead && !rejecting) || (!newer && rejecting))
            RejectEntry(z);
    }
    if (!((z.status & LAPZU_SREJ_MODE) && !(z.status & LAPZU_POLL_SEEN)))
        z.rxBitmap = 0;
    z.inSequence = 0;
}

void ReceiveData(LapZu& z, u32 arg, bool stored)
{
    u32 ns = LapZuArgNS(arg);
    if (stored) {
        // Only frames inside the window (and the bitmap) are marked: a repeat
        // of a frame already taken must not mark one that is not stored.
        u32 offset = Seq(ns - z.VR);
        if (offset < z.Rw && offset < 32)
            z.rxBitmap |= 1u << offset;
        if (ns == z.VR) {
            for (;;) {
                z.status &= ~LAPZU_POLL_SEEN;
                if (z.status & LAPZU_LOCAL_BUSY) {
                    z.rxBitmap = 0;
                    break;
                }
                if (z.status & LAPZU_REJECT_STATE) {
                    z.status &= ~(LAPZU_REJECT_STATE | LAPZU_REJ_TO_SEND | LAPZU_SREJ_MODE);
                    u32 reply = z.rejTimeout > z.rejTimer ? z.rejTimeout - z.rejTimer : 0;
                    Status(z, 8, reply);
                    reply = Max(reply, 5);
                    if (!(z.status & LAPZU_REJ_REPEATED))
                        z.rejTimeout = Min(2 * reply, kRejTimeoutCap);
                }
                z.VR = Seq(z.VR + 1);
                z.rxBitmap >>= 1;
                if (Seq(z.VR - z.deliverIndex) >= z.Rw * 3 / 4)
                    z.status |= LAPZU_LOCAL_BUSY | LAPZU_SEND_SUPERVISORY;
                DeliveryLoop(z);
                EndLocalBusyWhenDrained(z);
                if (!(z.rxBitmap & 1))
                    break;
                ns = Seq(ns + 1);
            }
            z.lastNS = ns;
            Acknowledge(z, arg, false);
            return;
        }
    }
    RejectDecision(z, ns);
    z.lastNS = ns;
    Acknowledge(z, arg, false);
}

u32 Expiry(LapZu& z, u32 kind)
{
    Status(z, 1, kind << 20 | z.pollTimeout);
    if (z.retries++ > z.retryLimit) {
        SetError(z, LAPZU_ERR_RETRY_LIMIT, "ReTransmit limit reached");
        SetState(z, LAPZU_PROTOCOL_ERROR);
        return 0;
    }
    z.pollTimer = 0;
    z.t1 = 0;
    z.status |= LAPZU_POLL_OUTSTANDING | LAPZU_SEND_POLL;
    z.srejQueue = 0;
    return 1;
}

u32 ActiveTick(LapZu& z)
{
    TellSpace(z);
    u32 kind = 0;
    if (z.idleTimer && --z.idleTimer == 0) {
        Status(z, 4, 0);
        kind = 1;
    } else if (z.t1 && --z.t1 == 0) {
        if ((z.phase >> 8) == kPhaseDiscSent)
            z.phase = kPhaseDiscRequested << 8 | (z.phase & 0xFF);
        kind = 2;
    } else if (z.pollTimer && --z.pollTimer == 0) {
        kind = 3;
    }
    if (kind && !Expiry(z, kind))
        return 0;

    if (z.rejTimer && --z.rejTimer == 0 && (z.status & LAPZU_REJECT_STATE)) {
        Status(z, 13, z.rejTimeout);
        z.rejTimeout = Min(2 * z.rejTimeout, kRejTimeoutCap);
        if (z.options & LAPZU_OPT_REPEAT_REJ) {
            z.status |= LAPZU_REJ_TO_SEND | LAPZU_REJ_REPEATED;
            Status(z, 7, z.rejTimeout);
        }
    }
    if (z.discTimer && --z.discTimer == 0) {
        z.phase = 0x1515;
        SetError(z, LAPZU_ERR_DISC, "Remote requests to disconnect");
        SetState(z, LAPZU_TERMINATED);
        return 0;
    }
    return 1;
}

void StartT1ForData(LapZu& z)
{
    if (z.t1 == 0) {
        z.t1 = z.t1Start = 4 * z.srtt;
        DataStatus(z, 4, z.idleTimer);
        DataStatus(z, 5, z.t1);
        z.idleTimer = 0;
    }
}

enum class Next { None, Frame, NewData };

// Picks the next frame other than a supervisory one.
Next NextFrame(LapZu& z, u32& code, u32& arg)
{
    if (z.pendingCode) {
        code = z.pendingCode;
        arg = z.pendingArg;
        z.pendingCode = 0;
        return Next::Frame;
    }
    if (z.srejQueue) {
        u32 n = z.srejQueue & 0xFF;
        z.srejQueue >>= 8;
        if (z.txMap[n].slot >= 0) {
            code = LAPZU_DATA;
            arg = n << 16 | z.VR << 8 | LAPZU_ARG_CR;
            return Next::Frame;
        }
    }
    if ((z.status & (LAPZU_PEER_BUSY | LAPZU_POLL_OUTSTANDING)) || Seq(z.VA + z.Tw) == z.VS)
        return Next::None;
    if (z.txMap[z.VS].slot < 0) {
        if (z.txNext == z.txHead) {
            if ((z.phase >> 8) == kPhaseDiscRequested && z.VS == z.VA) {
                z.phase = kPhaseDiscSent << 8 | (z.phase & 0xFF);
                code = LAPZU_DISC;
                arg = LAPZU_ARG_CR | LAPZU_ARG_PF;
                z.t1 = SetupTimeout(z);
                return Next::Frame;
            }
            return Next::None;
        }
        z.txMap[z.VS] = {static_cast<i32>(z.txNext), Get16(TxSlot(z, z.txNext))};
        z.txNext = (z.txNext + 1) % z.Tw;
    }
    code = LAPZU_DATA;
    arg = z.VS << 16 | z.VR << 8 | LAPZU_ARG_CR;
    return Next::NewData;
}

void Supervisory(LapZu& z, u32& code, u32& arg)
{
    if (z.status & LAPZU_LOCAL_BUSY) {
        code = LAPZU_RNR;
    } else if (!(z.status & LAPZU_REJ_TO_SEND)) {
        code = LAPZU_RR;
    } else {
        code = (z.status & LAPZU_SREJ_MODE) ? LAPZU_SREJ : LAPZU_REJ;
        z.startRejTimer = 1;
        z.status &= ~LAPZU_REJ_TO_SEND;
    }
    z.status &= ~LAPZU_SEND_SUPERVISORY;
    arg = z.VR << 8;
    if (!(z.status & (LAPZU_FINAL_DUE | LAPZU_ACK_DUE))) {
        arg |= LAPZU_ARG_CR;
        if (z.status & LAPZU_SEND_POLL) {
            arg |= LAPZU_ARG_PF;
            z.status &= ~LAPZU_SEND_POLL;
            z.pollTimer = z.pollTimeout;
        }
    } else {
        z.status &= ~LAPZU_ACK_DUE;
        if (z.status & LAPZU_FINAL_DUE) {
            arg |= LAPZU_ARG_PF;
            z.status &= ~LAPZU_FINAL_DUE;
        }
    }
}

void AfterSent(LapZu& z)
{
    z.status &= ~LAPZU_TX_BUSY;
    if (z.startRejTimer) {
        z.startRejTimer = 0;
        z.rejTimer = z.rejTimeout;
    }
}

void ActiveSendLoop(LapZu& z)
{
    for (;;) {
        if (z.status & LAPZU_TX_BUSY)
            return;
        z.status |= LAPZU_TX_BUSY;
        u32 code = 0, arg = 0;
        bool urgent = (z.status & (LAPZU_SEND_SUPERVISORY | LAPZU_FINAL_DUE)) ||
                      ((z.status & LAPZU_REJ_TO_SEND) && !(z.status & LAPZU_LOCAL_BUSY));
        Next next = urgent ? Next::None : NextFrame(z, code, arg);
        if (next == Next::None) {
            if (!urgent && !(z.status & (LAPZU_ACK_DUE | LAPZU_SEND_POLL))) {
                z.status &= ~LAPZU_TX_BUSY;
                return;
            }
            Supervisory(z, code, arg);
        }
        bool taken = SendFrame(z, code, arg) != 0;
        if (next == Next::NewData) {
            z.VS = Seq(z.VS + 1);
            z.status &= ~LAPZU_ACK_DUE;
            StartT1ForData(z);
        }
        if (!taken)
            return;
        AfterSent(z);
    }
}

u32 ActiveHandler(LapZu& z, u32 code, u32 arg)
{
    if (code == LAPZU_DATA) {
        u8* slot = z.rxSlotOf[LapZuArgNS(arg)];
        if (!slot) {
            code = LAPZU_EV_DATA_NO_SLOT;
        } else if (Get16(slot) != 0) {
            code = LAPZU_EV_DATA_REPEAT;
        } else if (z.rxLength > z.Rb) {
            code = LAPZU_EV_DATA_TOO_LONG;
        } else {
            Put16(slot, z.rxLength);
            if (z.rxLength)
                z.copyWords(slot + kSlotInfo, z.rxFrame + LAPZU_HEADER_SIZE, (z.rxLength + 3) / 4);
        }
        z.idlePeriod = z.idleBase;
    }
    Trace(z, 'A', code, arg);

    switch (code) {
    case LAPZU_XID:
        SetError(z, LAPZU_ERR_REMOTE_XID, "Remote XID while CONNECTED state");
        SetState(z, LAPZU_PROTOCOL_ERROR);
        return 0;
    case LAPZU_SABME:
        SetPending(z, LAPZU_UA, LAPZU_ARG_PF);
        break;
    case LAPZU_UA:
        if (z.discTimer)
            z.discTimer = 1;
        break;
    case LAPZU_DISC:
        if (z.state != LAPZU_DISCONNECTING)
            SetState(z, LAPZU_DISCONNECTING);
        if (arg & LAPZU_ARG_CR) {
            SetPending(z, LAPZU_DM, arg & LAPZU_ARG_PF);
            z.phase = 0x1311;
            z.discTimer = 500;
        } else {
            z.phase = 0x1313;
            z.discTimer = 1;
        }
        break;
    case LAPZU_DATA:
        if (!(z.status & LAPZU_REJECT_STATE))
            z.inSequence++;
        ReceiveData(z, arg, true);
        break;
    case LAPZU_EV_DATA_REPEAT:
        ReceiveData(z, arg, true);
        break;
    case LAPZU_EV_DATA_NO_SLOT:
        ReceiveData(z, arg, false);
        break;
    case LAPZU_RR:
        z.status &= ~LAPZU_PEER_BUSY;
        Acknowledge(z, arg, false);
        break;
    case LAPZU_RNR:
        z.status |= LAPZU_PEER_BUSY;
        Acknowledge(z, arg, false);
        break;
    case LAPZU_REJ:
        z.srejQueue = 0;
        z.status &= ~LAPZU_PEER_BUSY;
        Acknowledge(z, arg, true);
        break;
    case LAPZU_SREJ:
        if (!(z.status & LAPZU_POLL_OUTSTANDING))
            z.srejQueue = z.srejQueue << 8 | LapZuArgNR(arg);
        break;
    case LAPZU_DM:
        z.phase = 0x1313;
        SetPending(z, LAPZU_UA, arg & LAPZU_ARG_PF);
        z.discTimer = 10;
        break;
    case LAPZU_EV_QUEUED:
        break;
    case LAPZU_EV_TICK:
        if (!ActiveTick(z))
            return 0;
        break;
    case LAPZU_EV_DISCONNECT:
        z.phase = kPhaseDiscRequested << 8 | (z.phase & 0xFF);
        if (z.state != LAPZU_DISCONNECTING)
            SetState(z, LAPZU_DISCONNECTING);
        break;
    case LAPZU_EV_TX_DONE:
        AfterSent(z);
        break;
    case LAPZU_EV_RX_READY:
        if (z.status & LAPZU_DELIVERY_BLOCKED) {
            z.status &= ~LAPZU_DELIVERY_BLOCKED;
            DeliveryLoop(z);
            EndLocalBusyWhenDrained(z);
        }
        break;
    case LAPZU_EV_DATA_TOO_LONG:
        z.badFrames++;
        break;
    case LAPZU_EV_DATA_BAD: {
        z.badFrames++;
        u32 nr = LapZuArgNR(arg);
        if (!(z.status & LAPZU_REJECT_STATE) && (arg & 3) == LAPZU_ARG_CR &&
            LapZuArgNS(arg) == z.VR && (z.txMap[nr].slot >= 0 || nr == z.lastNR))
            RejectEntry(z);
        break;
    }
    case LAPZU_EV_BAD_FRAME:
        if (arg > 3)
            z.badFrames++;
        break;
    default:
        if (code < 32)
            Print(z, 40, "Undefined LapZu code %04X:%04X", code, arg);
        break;
    }
    ActiveSendLoop(z);
    return 1;
}

// ---------------------------------------------------------------------------
// States 0, 5 and 6

u32 IdleHandler(LapZu& z, u32 code, u32 arg)
{
    Trace(z, 'A', code, arg);
    switch (code) {
    case LAPZU_XID:
    case LAPZU_DATA:
    case LAPZU_RR:
    case LAPZU_RNR:
    case LAPZU_REJ:
        if (!(z.status & LAPZU_TX_BUSY) && !SendFrame(z, LAPZU_DISC, 0))
            z.status |= LAPZU_TX_BUSY;
        break;
    case LAPZU_EV_TX_DONE:
        z.status &= ~LAPZU_TX_BUSY;
        break;
    default:
        break;
    }
    return 1;
}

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

// ---------------------------------------------------------------------------
// Receive parsers

u32 DispatchFrame(LapZu& z, u32 length)
{
    z.rxLength = length - LAPZU_HEADER_SIZE;
    return Dispatch(z, LapZuHeaderCode(z.rxFrame), LapZuHeaderArg(z.rxFrame));
}

void OutOfFrame(LapZu& z, u8 b)
{
    if (z.outOfFrame)
        z.outOfFrame(&z, &b, 1);
    else
        Print(z, 40, "Unexpected LapZu out-of-frame char '%c' (%02Xh)", b, b);
}

void StartStreamFrame(LapZu& z, u8 b)
{
    z.parseCrc = 0xFFFF;
    z.crcUpdate(b, z.parseCrc);
    z.parseLength = b;
    z.parseIndex = -1;
    z.parseDiscard = 0;
    z.parseState = 2;
}

u32 CompleteStreamFrame(LapZu& z)
{
    z.parseState = 0;
    u32 index = static_cast<u32>(z.parseIndex);
    u32 received = static_cast<u32>(z.rxFrame[index - 1]) << 8 | z.rxFrame[index - 2];
    if (received != z.parseCrc) {
        Print(z, 40, "LapZu packet (%u.) CRC-16 mismatch: %04X/%04X", z.parseLength, z.parseCrc,
              received);
        return 1;
    }
    z.rxFrame[z.parseLength] = 0;
    if (z.rxFrame[0] != LAPZU_SIGNATURE) {
        Print(z, 40, "Bad LapZu packet signature: %02X/%02X", z.rxFrame[0], LAPZU_SIGNATURE);
        return 1;
    }
    if (z.parseLength < LAPZU_HEADER_SIZE) {
        Print(z, 40, "Too small LapZu packet size = %u", z.parseLength);
        return 1;
    }
    return DispatchFrame(z, z.parseLength);
}

u32 StreamFrameByte(LapZu& z, u8 b)
{
    if (z.parseIndex < 0) {
        z.parseIndex = 0;
        z.crcUpdate(b, z.parseCrc);
        z.parseLength = z.parseLength << 8 | b;
        u32 limit = z.rxSize + LAPZU_HEADER_SIZE;
        if (z.parseLength > limit) {
            Print(z, 40, "Too long LapZu packet %u/%u.", z.parseLength, limit);
            z.parseDiscard = 1;
        }
        return 1;
    }
    u32 index = static_cast<u32>(z.parseIndex);
    if (!z.parseDiscard) {
        if (index < z.parseLength)
            z.crcUpdate(b, z.parseCrc);
        z.rxFrame[index] = b; // index <= length + 1 <= rxSize + 5
    }
    z.parseIndex++;
    if (index + 1 < z.parseLength + 2)
        return 1;
    if (z.parseDiscard) {
        z.parseState = 0;
        return 1;
    }
    return CompleteStreamFrame(z);
}

u32 StreamByte(LapZu& z, u8 b)
{
    switch (z.parseState) {
    case 0:
        if (b == LAPZU_FLAG)
            z.parseState = 1;
        else
            OutOfFrame(z, b);
        return 1;
    case 1:
        if (b == LAPZU_FLAG) {
            z.parseState = 0;
            OutOfFrame(z, b);
        } else {
            StartStreamFrame(z, b);
        }
        return 1;
    case 2:
        if (b == LAPZU_FLAG) {
            z.parseState = 3;
            return 1;
        }
        return StreamFrameByte(z, b);
    case 3:
        if (b == LAPZU_FLAG) {
            z.parseState = 2;
            return StreamFrameByte(z, b);
        }
        Print(z, 40, "LapZu packet %u. over old one-D %u/%u\r\n", b, static_cast<u32>(z.parseIndex),
              z.parseLength);
        StartStreamFrame(z, b);
        return 1;
    default:
        Print(z, 60, "Unexpected LapZu-D parsing state %u.", z.parseState);
        z.parseState = 0;
        return 1;
    }
}

u32 ReceiveDatagram(LapZu& z, const u8* bytes, u32 count)
{
    u32 limit = z.rxSize + LAPZU_HEADER_SIZE;
    if (count > limit) {
        Print(z, 40, "Too long LapZu packet %u/%u.", count, limit);
        return 1;
    }
    if (count)
        z.copyBytes(z.rxFrame, bytes, count);
    z.rxFrame[count] = 0;
    if (count < LAPZU_HEADER_SIZE) {
        Print(z, 40, "Too small LapZu packet size = %u", count);
        return 1;
    }
    if (z.rxFrame[0] != LAPZU_SIGNATURE) {
        Print(z, 40, "Bad LapZu packet signature: %02X/%02X", z.rxFrame[0], LAPZU_SIGNATURE);
        return 1;
    }
    return DispatchFrame(z, count);
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points

const char* LapZu::GetStateName(const LapZu* lz, i32 state)
{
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
    SetState(*lz, outgoing ? LAPZU_CALLING : LAPZU_WAIT_CALL);
    return Dispatch(*lz, LAPZU_EV_START, outgoing);
}

u32 LapZuReceive(LapZu* lz, const u8* bytes, u32 count)
{
    LapZu& z = *lz;
    if (!(z.flags & LAPZU_FLAG_STREAM))
        return ReceiveDatagram(z, bytes, count);
    u32 result = 1;
    u32 i = 0;
    while (i < count) {
        // Inside a frame's header and information field, a run of bytes
        // other than 0xFF needs no parser state change.
        if (z.parseState == 2 && z.parseIndex >= 0 && !z.parseDiscard) {
            u32 index = static_cast<u32>(z.parseIndex);
            u32 end = z.parseLength;
            while (i < count && index < end && bytes[i] != LAPZU_FLAG) {
                z.crcUpdate(bytes[i], z.parseCrc);
                z.rxFrame[index++] = bytes[i++];
            }
            z.parseIndex = static_cast<i32>(index);
            if (i == count)
                break;
        }
        if (!StreamByte(z, bytes[i++]))
            result = 0;
    }
    return result;
}

u32 LapZuSend(LapZu* lz, const u8* bytes, u32 count)
{
    LapZu& z = *lz;
    if (z.state != LAPZU_ACTIVE || count > z.Tb)
        return 0;
    i32 free = static_cast<i32>(z.txTail) - static_cast<i32>(z.txHead) - 1;
    if (free < 0)
        free += static_cast<i32>(z.Tw);
    if (free <= 0)
        return 0;
    u8* slot = TxSlot(z, z.txHead);
    Put16(slot, count);
    if (count)
        z.copyBytes(slot + kSlotInfo, bytes, count);
    z.txHead = (z.txHead + 1) % z.Tw;
    return Dispatch(z, LAPZU_EV_QUEUED, 2);
}

u32 LapZuTimer(LapZu* lz, u32 now)
{
    LapZu& z = *lz;
    if (z.lastClock == 0)
        z.lastClock = now - 1;
    u32 ticks = now - z.lastClock;
    if (ticks > kMaxTicksPerCall)
        ticks = kMaxTicksPerCall;
    for (u32 i = 0; i < ticks; i++) {
        z.lastClock++;
        if (!Dispatch(z, LAPZU_EV_TICK, now & 0xFFFF))
            return 0;
    }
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
    if (code != LAPZU_EV_TX_DONE && code != LAPZU_EV_RX_READY)
        return 1;
    return Dispatch(*lz, code, 0);
}
