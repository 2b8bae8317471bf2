// The active states (3 and 4): numbered DATA with its acknowledgement,
// REJ and SREJ recovery, polling and the adaptive time-outs, delivery to the
// host, and the end of the link by DISC, DM and UA.
#include "lapzuprivate.h"

namespace lapzu
{
namespace
{

// Reports the free packet places in the transmit ring, and only in the active phase. One place is
// always kept empty so that head equal to tail means empty. For example, with Tw 10, tail 3 and
// head 7: 3-7-1 = -5, plus 10 gives 5 free.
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

// Applies the N(R) of a received frame. It handles the P/F bit first, then releases every frame
// from VA up to N(R). When something was released, it updates the round-trip estimate and t1, then
// clears retries and reports space to the host.
void Acknowledge(LapZu& z, u32 arg, bool goBack)
{
    u32 nr = LapZuArgNR(arg);
    z.lastNR = nr;
    // A command needs an answer, so an acknowledgement is marked due. A command with P also needs
    // an F reply and ends any selective-reject gathering.
    if (arg & LAPZU_ARG_CR) {
        z.status |= LAPZU_ACK_DUE;
        if (arg & LAPZU_ARG_PF) {
            z.status |= LAPZU_FINAL_DUE | LAPZU_POLL_SEEN;
            z.rejTimer = 0;
            z.rxBitmap = 0;
            z.status &= ~LAPZU_SREJ_MODE;
        }
    } else if (arg & LAPZU_ARG_PF) {
        // A response with F answers a poll. The reply time is pollTimeout minus what is left of
        // pollTimer. An F that was not expected lengthens pollTimeout by one tick.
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

    // N(R) must be no more than Tw ahead of VA and no more than Tw behind VS. Otherwise nothing is
    // released, and status 15 records VS, VA and N(R).
    if (Seq(nr - z.VA) > z.Tw || Seq(z.VS - nr) > z.Tw) {
        Status(z, 15, z.VS << 16 | z.VA << 8 | nr);
        return;
    }
    // For a go-back (REJ, or the F that answers a poll), VS is moved back to N(R), so every frame
    // not yet acknowledged is sent again.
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
        // This is measured only when no poll is outstanding. t1Start minus t1 is the number of
        // ticks since t1 started. Example: srtt 20 and a round trip of 36 give (36+140)/8 = 22.
        u32 roundTrip = z.t1Start > z.t1 ? z.t1Start - z.t1 : 0;
        DataStatus(z, 6, roundTrip);
        roundTrip = Min(roundTrip, kRoundTripCap);
        // Values below 4 become 3, so the t1 of 2*srtt below is never 0.
        z.srtt = (roundTrip + 7 * z.srtt) / 8;
        if (z.srtt < 4)
            z.srtt = 3;
        // When every frame sent is acknowledged, t1 stops and the idle timer takes over. Otherwise
        // t1 restarts at twice the estimate.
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

// rejTimer is cleared here. AfterSent starts it once the REJ or SREJ has been taken by the host.
void RejectEntry(LapZu& z)
{
    z.status |= LAPZU_REJECT_STATE | LAPZU_REJ_TO_SEND;
    z.status &= ~LAPZU_REJ_REPEATED;
    Status(z, 7, z.rejTimeout);
    z.rejTimer = 0;
    // SREJ is chosen only after jThreshold in-sequence frames and only when bit 0 of jFlag is set.
    if (z.inSequence >= z.jThreshold && (z.jFlag & 1))
        z.status |= LAPZU_SREJ_MODE;
}

// Hands stored frames, from deliverIndex up to VR, to the host in order. A slot holds a 16-bit
// length followed by the information field at kSlotInfo. With no deliver callback, each frame
// counts as taken whole.
void DeliveryLoop(LapZu& z)
{
    while (!(z.status & LAPZU_DELIVERY_BLOCKED) && z.deliverIndex != z.VR) {
        u8* slot = z.rxSlotOf[z.deliverIndex];
        if (!slot) {
            Print(z, 60, "Undefined LapZu receive slot for %u.", z.deliverIndex);
            return;
        }
        u32 length = Get16(slot);
        // partial is -1 when a new frame starts. Example: a length of 100 with 40 taken leaves
        // partial at 40, and the next call offers the other 60.
        u32 offset = z.partial < 0 ? 0 : static_cast<u32>(z.partial);
        if (offset > length)
            offset = length;
        u32 left = length - offset;
        u32 taken = z.deliver ? z.deliver(&z, slot + kSlotInfo + offset, left) : left;
        if (taken >= left) {
            Put16(slot, 0);
            z.rxSlotOf[z.deliverIndex] = nullptr;
            // A freed slot is bound again to the sequence number one window ahead, so the window's
            // Rw numbers always have slots.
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

// When every received frame has been delivered, local busy ends and a supervisory frame (RR) is
// scheduled to tell the peer.
void EndLocalBusyWhenDrained(LapZu& z)
{
    if (z.deliverIndex == z.VR && (z.status & LAPZU_LOCAL_BUSY)) {
        Status(z, 12, 0);
        z.status &= ~LAPZU_LOCAL_BUSY;
        z.status |= LAPZU_SEND_SUPERVISORY;
    }
}

// True when a comes before b, allowing for wrap. Example with tw 10: a 250 and b 3 give Seq 247,
// which is at least 246, so the result is true.
bool Newer(u32 a, u32 b, u32 tw)
{
    return a < b || Seq(a - b) >= 256 - tw;
}

// Called for a frame that was not the next expected one or could not be stored. Outside SREJ mode,
// it enters the reject state on a new gap (N(S) has moved forward and is at or past VR). It also
// enters again when N(S) falls back while already rejecting.
void RejectDecision(LapZu& z, u32 ns)
{
    if (!(z.status & LAPZU_SREJ_MODE)) {
        bool newer = Newer(z.lastNS, ns, z.Tw);
        bool ahead = z.VR <= ns || Seq(z.VR - ns) >= 256 - z.Tw;
        bool rejecting = (z.status & LAPZU_REJECT_STATE) != 0;
        if ((newer && ahead && !rejecting) || (!newer && rejecting))
            RejectEntry(z);
    }
    // The bitmap of stored frames survives only while in SREJ mode with no poll seen.
    if (!((z.status & LAPZU_SREJ_MODE) && !(z.status & LAPZU_POLL_SEEN)))
        z.rxBitmap = 0;
    // inSequence counts in-sequence DATA frames toward jThreshold, so any gap restarts the count.
    z.inSequence = 0;
}

void ReceiveData(LapZu& z, u32 arg, bool stored)
{
    u32 ns = LapZuArgNS(arg);
    if (stored) {
        // Only frames inside the window (and the bitmap) are marked: a repeat
        // of a frame already taken must not mark one that is not stored.
        u32 offset = Seq(ns - z.VR);
        // The bit is offset from VR. Example: with VR 5, frames 6 and 7 set bits 1 and 2, and
        // frame 5 then sets bit 0.
        if (offset < z.Rw && offset < 32)
            z.rxBitmap |= 1u << offset;
        // Following that example, the loop moves VR to 6, 7 and 8, shifting the bitmap each time,
        // and stops when bit 0 is clear. lastNS ends at 7.
        if (ns == z.VR) {
            for (;;) {
                z.status &= ~LAPZU_POLL_SEEN;
                // While local busy, VR does not advance, so the stored frame stays unacknowledged.
                // A repeat of it after the busy state ends arrives as LAPZU_EV_DATA_REPEAT and
                // comes here again.
                if (z.status & LAPZU_LOCAL_BUSY) {
                    z.rxBitmap = 0;
                    break;
                }
                if (z.status & LAPZU_REJECT_STATE) {
                    z.status &= ~(LAPZU_REJECT_STATE | LAPZU_REJ_TO_SEND | LAPZU_SREJ_MODE);
                    u32 reply = z.rejTimeout > z.rejTimer ? z.rejTimeout - z.rejTimer : 0;
                    Status(z, 8, reply);
                    // The new reject time-out is twice the measured reply, with a floor of 5, and
                    // it is kept only when the REJ was not repeated. Example: rejTimeout 40 with
                    // 28 left gives a reply of 12 and a new time-out of 24.
                    reply = Max(reply, 5);
                    if (!(z.status & LAPZU_REJ_REPEATED))
                        z.rejTimeout = Min(2 * reply, kRejTimeoutCap);
                }
                z.VR = Seq(z.VR + 1);
                z.rxBitmap >>= 1;
                // Example: with Rw 10, local busy (RNR) starts once 7 frames are waiting for
                // delivery.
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

// kind 1 is idle, 2 is t1 and 3 is the poll timer. Any of them forces a poll. Example: with
// retryLimit 3, the first four expiries poll, and the fifth in a row ends the link.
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
    // At most one of the idle, t1 and poll timers counts down per tick, in that order of priority.
    u32 kind = 0;
    if (z.idleTimer && --z.idleTimer == 0) {
        Status(z, 4, 0);
        kind = 1;
    } else if (z.t1 && --z.t1 == 0) {
        // When t1 runs out with our DISC unanswered, the DISC is requested again, so NextFrame
        // sends it once more.
        if (OwnPhase(z) == kOwnDiscSent)
            SetOwnPhase(z, kOwnDiscRequested);
        kind = 2;
    } else if (z.pollTimer && --z.pollTimer == 0) {
        kind = 3;
    }
    if (kind && !Expiry(z, kind))
        return 0;

    // On each reject time-out the time-out doubles up to its cap. The REJ is sent again only with
    // LAPZU_OPT_REPEAT_REJ.
    if (z.rejTimer && --z.rejTimer == 0 && (z.status & LAPZU_REJECT_STATE)) {
        Status(z, 13, z.rejTimeout);
        z.rejTimeout = Min(2 * z.rejTimeout, kRejTimeoutCap);
        if (z.options & LAPZU_OPT_REPEAT_REJ) {
            z.status |= LAPZU_REJ_TO_SEND | LAPZU_REJ_REPEATED;
            Status(z, 7, z.rejTimeout);
        }
    }
    // This ends the link after the peer's DISC, DM or UA. The return of 0 tells the caller the
    // link has ended.
    if (z.discTimer && --z.discTimer == 0) {
        z.phase = kPhaseEnded;
        SetError(z, LAPZU_ERR_DISC, "Remote requests to disconnect");
        SetState(z, LAPZU_TERMINATED);
        return 0;
    }
    return 1;
}

// A new DATA frame starts t1 at 4*srtt only when t1 is not already running, and it stops the idle
// timer.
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
    // Order of priority: a pending unnumbered reply, then a frame the peer asked for by SREJ, then
    // the frame at VS, then our DISC.
    if (z.pendingCode) {
        code = z.pendingCode;
        arg = z.pendingArg;
        z.pendingCode = 0;
        return Next::Frame;
    }
    // The newest SREJ is in the low byte, so it is served first, and a u32 holds four. A frame
    // already acknowledged is skipped.
    if (z.srejQueue) {
        u32 n = z.srejQueue & 0xFF;
        z.srejQueue >>= 8;
        if (z.txMap[n].slot >= 0) {
            code = LAPZU_DATA;
            arg = n << 16 | z.VR << 8 | LAPZU_ARG_CR;
            return Next::Frame;
        }
    }
    // Nothing numbered goes out while the peer is busy, while a poll is outstanding, or when Tw
    // frames are unacknowledged.
    if ((z.status & (LAPZU_PEER_BUSY | LAPZU_POLL_OUTSTANDING)) || Seq(z.VA + z.Tw) == z.VS)
        return Next::None;
    // An unmapped VS takes the next queued packet from the ring. A mapped VS is being sent again
    // after a go-back.
    if (z.txMap[z.VS].slot < 0) {
        if (z.txNext == z.txHead) {
            // DISC goes out only once every frame is acknowledged, with t1 set to the set-up
            // time-out.
            if (OwnPhase(z) == kOwnDiscRequested && z.VS == z.VA) {
                SetOwnPhase(z, kOwnDiscSent);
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

// The frame is RNR while local busy, REJ or SREJ when one is due, and RR otherwise.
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
    // With no reply due, the frame is a command and carries P when a poll was asked for, which
    // starts the poll timer. Otherwise it is a response and carries F when one is due.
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

// The transmitter is free again. The reject timer runs from when the REJ or SREJ actually went
// out.
void AfterSent(LapZu& z)
{
    z.status &= ~LAPZU_TX_BUSY;
    if (z.startRejTimer) {
        z.startRejTimer = 0;
        z.rejTimer = z.rejTimeout;
    }
}

// Sends frames until there is nothing to send or the host holds one. TX_BUSY keeps a LapZuSend
// made from a callback from nesting another loop.
void ActiveSendLoop(LapZu& z)
{
    for (;;) {
        if (z.status & LAPZU_TX_BUSY)
            return;
        z.status |= LAPZU_TX_BUSY;
        u32 code = 0, arg = 0;
        // Supervisory replies, and a due REJ when not locally busy, go ahead of any numbered
        // frame.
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
        // A new DATA frame counts as sent even when the host has not taken it yet. A 0 from
        // transmit only leaves TX_BUSY set until LAPZU_EV_TX_DONE runs AfterSent.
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

} // namespace

// Handles one received frame or event in states 3 and 4, then runs the send loop. Returns 0 when
// the link has ended.
u32 ActiveHandler(LapZu& z, u32 code, u32 arg)
{
    if (code == LAPZU_DATA) {
        // A DATA frame is stored before dispatch. It is marked no slot when N(S) is outside the
        // window, repeat when its slot is still full, or too long when it exceeds Rb.
        u8* slot = z.rxSlotOf[LapZuArgNS(arg)];
        if (!slot) {
            code = LAPZU_EV_DATA_NO_SLOT;
        } else if (Get16(slot) != 0) {
            code = LAPZU_EV_DATA_REPEAT;
        } else if (z.rxLength > z.Rb) {
            code = LAPZU_EV_DATA_TOO_LONG;
        } else {
            Put16(slot, z.rxLength);
            // Copies whole words, rounding up. Example: 5 bytes are copied as 2 words.
            if (z.rxLength)
                z.copyWords(slot + kSlotInfo, z.rxFrame + LAPZU_HEADER_SIZE, (z.rxLength + 3) / 4);
        }
        // Incoming data resets the idle period to its base.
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
        // A UA while waiting to end makes the link end on the next tick.
        if (z.discTimer)
            z.discTimer = 1;
        break;
    case LAPZU_DISC:
        if (z.state != LAPZU_DISCONNECTING)
            SetState(z, LAPZU_DISCONNECTING);
        // A DISC command is answered with DM, and the link ends after 500 ticks or at the peer's
        // UA. A DISC response ends the link on the next tick.
        if (arg & LAPZU_ARG_CR) {
            SetPending(z, LAPZU_DM, arg & LAPZU_ARG_PF);
            z.phase = kPhasePeerDiscAnswered;
            z.discTimer = 500;
        } else {
            z.phase = kPhasePeerGone;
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
        // SREJ requests are ignored while our own poll is outstanding.
        if (!(z.status & LAPZU_POLL_OUTSTANDING))
            z.srejQueue = z.srejQueue << 8 | LapZuArgNR(arg);
        break;
    case LAPZU_DM:
        z.phase = kPhasePeerGone;
        // A DM is answered with UA, and the link ends 10 ticks later.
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
        SetOwnPhase(z, kOwnDiscRequested);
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
        // A damaged frame whose header reads as a command without P numbered VR, with an N(R) that
        // is plausible, enters the reject state to get it sent again.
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
    // Only wire codes with no case are reported; unknown local events pass silently.
    default:
        if (code < 32)
            Print(z, 40, "Undefined LapZu code %04X:%04X", code, arg);
        break;
    }
    ActiveSendLoop(z);
    return 1;
}

} // namespace lapzu
