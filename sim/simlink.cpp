/*
 * Wraps one LapZu engine for the unit's end of a link. The constructor sizes the frame and window
 * buffers from LAPZU_INFO_SIZE and LAPZU_WINDOW, and it points the engine's callbacks at static
 * functions that find this object through params_.user. Every entry (Receive, Timer, Queue) first
 * calls the engine, then iPump to move queued packets into it while the link is active, then
 * iAfter, which re-arms an ended link. The callbacks hand frames to the owner, collect delivered
 * packets and raise the up and ended flags that the Take methods read and clear.
 */
#include "simlink.h"

#include "zformat.h"

#include <cstring>

namespace
{

constexpr u32 kInfoSize = LAPZU_INFO_SIZE;
constexpr u8 kWindow = LAPZU_WINDOW;

} // namespace

SimLink::SimLink(const char* name, bool stream, const SimLinkIdentity& identity,
                 TransmitFn transmit, LogFn log)
    : name_(name), stream_(stream), identity_(identity), transmit_(std::move(transmit)),
      log_(std::move(log)), rxFrame_(LapZuRxFrameSize(kInfoSize)),
      txFrame_(LapZuTxFrameSize(kInfoSize)), rxSlots_(kWindow * LapZuRxSlotSize(kInfoSize)),
      txSlots_(kWindow * LapZuTxSlotSize(kInfoSize))
{
    // The parameters are built once; Arm changes only xidF before each init.
    params_ = LapZuDefaultParams(stream);
    params_.transmit = &CbTransmit;
    params_.deliver = &CbDeliver;
    params_.txSpace = &CbTxSpace;
    params_.trace = &CbTrace;
    params_.outOfFrame = &CbOutOfFrame;
    params_.print = &CbPrint;
    params_.stateChanged = &CbState;
    params_.rxFrameBuffer = rxFrame_.data();
    params_.txFrameBuffer = txFrame_.data();
    params_.rxSlots = rxSlots_.data();
    params_.txSlots = txSlots_.data();
    params_.xidN = identity.n;
    params_.xidV = identity.v;
    params_.xidS = identity.s;
    params_.xidR = identity.r;
    params_.user = this;
}

void SimLink::Arm(u32 xidFlags)
{
    xidFlags_ = xidFlags;
    params_.xidF = xidFlags;
    outbox_.clear();
    delivered_.clear();
    ended_ = false;
    // The engine is zeroed before init and connect, so nothing of the last link remains. The
    // outbox is cleared too, so packets queued for it are lost.
    lz_ = {};
    LapZuInit(&lz_, &params_);
    LapZuConnect(&lz_, 0);
}

bool SimLink::PeerLeaving() const
{
    return LapZuPeerLeaving(&lz_);
}

void SimLink::Receive(const u8* bytes, u32 count)
{
    LapZuReceive(&lz_, bytes, count);
    // Checked before iAfter runs, because iAfter re-arms and so clears ended_ and the engine's
    // error. Only datagram links do this.
    bool recall = !stream_ && ended_ && lz_.error == LAPZU_ERR_REMOTE_XID;
    iPump();
    iAfter();
    // A manager calling again over a link it has given up: the fresh engine
    // takes its XID at once instead of waiting for the repeat.
    if (recall) {
        // The same datagram again, now for the newly armed engine.
        LapZuReceive(&lz_, bytes, count);
        iPump();
        iAfter();
    }
}

void SimLink::Timer(u32 now)
{
    LapZuTimer(&lz_, now);
    iPump();
    iAfter();
}

void SimLink::Queue(std::vector<u8> packet)
{
    outbox_.push_back(std::move(packet));
    iPump();
    iAfter();
}

bool SimLink::TakeDelivered(std::vector<u8>& packet)
{
    if (delivered_.empty())
        return false;
    packet = std::move(delivered_.front());
    delivered_.pop_front();
    return true;
}

bool SimLink::TakeUp()
{
    bool r = up_;
    up_ = false;
    return r;
}

bool SimLink::TakeEnded()
{
    bool r = endedSeen_;
    endedSeen_ = false;
    return r;
}

void SimLink::iPump()
{
    // pumping_ stops re-entry, since LapZuSend can call CbTxSpace, which calls back here. Packets
    // wait while the link is not active.
    if (pumping_ || lz_.state != LAPZU_ACTIVE)
        return;
    pumping_ = true;
    while (!outbox_.empty()) {
        std::vector<u8>& p = outbox_.front();
        // A packet larger than the frame size Tb is dropped and logged, never split.
        if (p.size() > lz_.Tb) {
            zString s;
            log_(std::string(zSprintf(s, "%s link: packet of %u. bytes dropped (frame size %u.)",
                                      name_.c_str(), static_cast<u32>(p.size()), lz_.Tb)
                                 .GetPtr()));
            outbox_.pop_front();
            continue;
        }
        // A refused send means the window is full: the packet stays first and is tried again on
        // the next CbTxSpace or entry call.
        if (!LapZuSend(&lz_, p.data(), static_cast<u32>(p.size())))
            break;
        outbox_.pop_front();
    }
    pumping_ = false;
}

void SimLink::iAfter()
{
    // ended_ comes from CbState. It is handled here, after the engine call, so the engine is not
    // re-armed inside its own callback. The new arm uses xidFlags_, including any SetXidFlags
    // change.
    if (!ended_)
        return;
    zString s;
    log_(std::string(zSprintf(s, "%s link ended: (%u)%s, State:%s", name_.c_str(), lz_.error,
                              lz_.errorText, LapZu::GetStateName(&lz_))
                         .GetPtr()));
    endedSeen_ = true;
    Arm(xidFlags_);
}

u32 SimLink::CbTransmit(LapZu* lz, const u8* bytes, u32 count)
{
    Of(lz).transmit_(bytes, count);
    // Reports every byte as taken.
    return count;
}

u32 SimLink::CbDeliver(LapZu* lz, const u8* bytes, u32 count)
{
    // Empty deliveries are not kept.
    if (count)
        Of(lz).delivered_.emplace_back(bytes, bytes + count);
    return count;
}

void SimLink::CbTxSpace(LapZu* lz, u32 tb, u32 free)
{
    (void)tb;
    (void)free;
    Of(lz).iPump();
}

void SimLink::CbTrace(LapZu* lz, char letter, u32 code, u32 arg)
{
    (void)lz;
    (void)letter;
    (void)code;
    (void)arg;
}

u32 SimLink::CbOutOfFrame(LapZu* lz, const u8* bytes, u32 count)
{
    (void)lz;
    (void)bytes;
    // Bytes outside frames are discarded, reported as consumed.
    return count;
}

void SimLink::CbPrint(LapZu* lz, u32 level, const char* format, u32 a1, u32 a2, u32 a3, u32 a4)
{
    // Levels below 40 are dropped; 40 to 49 log as warnings, 50 to 59 as errors, 60 and up as
    // internal errors.
    if (level < 40)
        return;
    zString text;
    zSprintf(text, format, a1, a2, a3, a4);
    std::string t(text.GetPtr(), text.GetLen());
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n'))
        t.pop_back();
    const char* kind = level >= 60 ? "internal error" : level >= 50 ? "error" : "warning";
    Of(lz).log_(Of(lz).name_ + " link " + kind + ": " + t);
}

void SimLink::CbState(LapZu* lz, u32 state)
{
    SimLink& l = Of(lz);
    // Only TERMINATED and PROTOCOL_ERROR count as an end; every other state change is ignored.
    if (state == LAPZU_ACTIVE) {
        l.up_ = true;
        l.linksUp_++;
        zString s;
        l.log_(std::string(zSprintf(s, "%s link up: frame %u./%u., window %u./%u.", l.name_.c_str(),
                                    lz->Tb, lz->Rb, lz->Tw, lz->Rw)
                               .GetPtr()));
    } else if (state == LAPZU_TERMINATED || state == LAPZU_PROTOCOL_ERROR) {
        l.ended_ = true;
    }
}
