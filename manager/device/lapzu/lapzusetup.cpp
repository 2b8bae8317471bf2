// Link set-up (states 1 and 2): this side's XID and SABME call and the
// answers to the peer's, the XID exchange that lowers sizes and windows to
// the peer's, and the set-up retransmission timer.
#include "lapzuprivate.h"

namespace lapzu
{
namespace
{

constexpr u32 kSetupRetryLimit = 7;

// Packs this side's sizes, windows and identity values into xidInfo for the next XID frame; only
// bit 0 of jFlag is offered.
void BuildXid(LapZu& z)
{
    LapZuXidValues x{z.jFlag & 1, z.Rb,     z.Tb,     z.Rw,     z.Tw,
                     z.localN,    z.localV, z.localS, z.localR, z.localF};
    z.xidLength = LapZuBuildXid(z.xidInfo, x);
}

// Reads little-endian, so the bytes 0x34 0x12 give 0x1234, and a size of 0 gives 0.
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
    // Each parameter is an id byte, a size byte and that many value bytes. A single trailing byte
    // is ignored, and a size that runs past the buffer ends the parse, keeping the values read so
    // far.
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
            // A main parameter of the wrong size is skipped rather than refused: the defaults stay
            // and parsing goes on.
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

    // Each receive limit is capped by what the peer sends, and each send limit by what the peer
    // receives, so an Rb of 1024 against a peer Tb of 512 becomes 512. Values only ever fall, so a
    // repeated XID cannot raise them.
    z.Rb = Min(z.Rb, peerTb);
    z.Tb = Min(z.Tb, peerRb);
    z.Rw = Min(z.Rw, peerTw);
    z.Tw = Min(z.Tw, peerRw);
    if (peerJ == 0)
        z.jFlag &= ~1u;
    return true;
}

// Runs once the peer's SABME has been answered while this side has no call under way. It starts
// this side's XID, which is followed by its SABME and the awaited UA.
void StartOwnCall(LapZu& z)
{
    BuildXid(z);
    SetPending(z, LAPZU_XID, LAPZU_ARG_CR);
    z.t1 = SetupTimeout(z);
    SetOwnPhase(z, kOwnXidSent);
}

// Clears the sequence variables, timers and retries. Of the status bits only LAPZU_TX_BUSY is
// kept, because a frame may still be in transmission.
void Connected(LapZu& z)
{
    z.phase = kPhaseConnecting;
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

// Sends the pending frame first. A refused send sets LAPZU_TX_BUSY, which holds everything until
// LAPZU_EV_TX_DONE clears it. After that, the phase may start this side's call or, with both calls
// complete, bring the link up.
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
        if (z.phase == kPhaseOwnCallDue) {
            StartOwnCall(z);
            continue;
        }
        if (z.phase == kPhaseBothCalled)
            Connected(z);
        return;
    }
}

u32 SetupTick(LapZu& z)
{
    // A t1 of 0 means the timer is stopped. Only the tick that brings t1 to 0 acts: it re-arms t1
    // and queues the frame the own phase is waiting on, and the handler's SetupSendLoop sends it.
    if (z.t1 == 0 || --z.t1 != 0)
        return 1;
    z.t1 = SetupTimeout(z);
    u32 reason;
    const char* text;
    switch (OwnPhase(z)) {
    case kOwnXidSent:
        BuildXid(z);
        SetPending(z, LAPZU_XID, LAPZU_ARG_CR);
        reason = LAPZU_ERR_XID_REPLY_TIMEOUT;
        text = "XID-reply timeout";
        break;
    case kOwnSabmeSent:
        SetPending(z, LAPZU_SABME, LAPZU_ARG_CR | LAPZU_ARG_PF);
        reason = LAPZU_ERR_SABME_TIMEOUT;
        text = "SABME timeout";
        break;
    case kOwnUaReceived:
        reason = LAPZU_ERR_XID_COMMAND_TIMEOUT;
        text = "XID-command timeout";
        break;
    default:
        Print(z, 60, "Undefined LapZu connect timeout code = %08Xh", z.phase);
        reason = LAPZU_ERR_XID_COMMAND_TIMEOUT;
        text = "XID-command timeout";
        break;
    }
    // The count is compared before it grows. With a limit of 7 and retries starting at 0, the
    // eighth expiry still retransmits and the ninth ends the link with a protocol error.
    if (z.retries++ > Min(z.retryLimit, kSetupRetryLimit)) {
        SetError(z, reason, text);
        SetState(z, LAPZU_PROTOCOL_ERROR);
        return 0;
    }
    return 1;
}

} // namespace

u32 SetupHandler(LapZu& z, u32 code, u32 arg)
{
    Trace(z, 'A', code, arg);
    switch (code) {
    case LAPZU_EV_START:
        z.parseState = kParseHunt;
        z.phase = kPhaseIdle;
        ResetLinkVariables(z);
        // A nonzero arg makes this side call first with an XID command. The phase becomes 0x0101
        // (own XidSent, peer None), which is no longer idle.
        if (arg) {
            BuildXid(z);
            z.t1 = SetupTimeout(z);
            SetPending(z, LAPZU_XID, LAPZU_ARG_CR);
            z.phase = Phase(kOwnXidSent, kPeerNone);
        }
        break;
    case LAPZU_XID:
        if (!ReadXid(z)) {
            SetError(z, LAPZU_ERR_BAD_XID, "Bad XID frame received");
            SetState(z, LAPZU_PROTOCOL_ERROR);
            return 0;
        }
        ResetLinkVariables(z);
        // An XID arriving before any call marks this side's call as started too.
        if (z.phase == kPhaseIdle)
            z.phase = Phase(kOwnXidSent, kPeerNone);
        // Without the command bit, the frame is the reply to this side's XID, so the SABME
        // follows. With the bit set, the peer's command is answered with an XID response.
        if (!(arg & LAPZU_ARG_CR)) {
            if (OwnPhase(z) == kOwnXidSent) {
                z.t1 = SetupTimeout(z);
                SetPending(z, LAPZU_SABME, LAPZU_ARG_CR | LAPZU_ARG_PF);
                SetOwnPhase(z, kOwnSabmeSent);
            }
        } else {
            z.t1 = SetupTimeout(z);
            SetPeerPhase(z, kPeerXidAnswered);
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
        SetPeerPhase(z, kPeerSabmeAnswered);
        // When the peer's SABME overtakes this side's XID, the own call drops back to None. The
        // phase then equals kPhaseOwnCallDue, and after the UA the send loop starts a fresh XID.
        if (OwnPhase(z) == kOwnXidSent)
            SetOwnPhase(z, kOwnNone);
        break;
    case LAPZU_UA:
        if (OwnPhase(z) == kOwnSabmeSent)
            SetOwnPhase(z, kOwnUaReceived);
        break;
    case LAPZU_DISC:
        SetError(z, LAPZU_ERR_DISC, "DISC while connection establishing phase");
        SetState(z, LAPZU_TERMINATED);
        return 0;
    case LAPZU_RR:
    case LAPZU_RNR:
        // An RR or RNR means the peer takes the link as up. It is answered at once with DISC when
        // the transmitter is free, bypassing the pending slot.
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

} // namespace lapzu
