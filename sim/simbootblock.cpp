/*
 * Detects a loader's two calls. TakeByte counts fill bytes in a row, and any other byte, or
 * kSimCallPauseMs of quiet summed by Elapse, ends the run. TakeLines follows DTR and BREAK edges
 * through a small signature state. The Append methods write the matching answers.
 */
#include "simbootblock.h"

#include "vokdevice.h"

bool SimBootBlock::TakeByte(u8 byte)
{
    quietMs_ = 0;
    if (byte != kVokBootBlockFill) {
        run_ = 0;
        return false;
    }
    // Equality rather than >= reports a run once; the next call needs the run to start over.
    return ++run_ == kSimCallRun;
}

void SimBootBlock::Elapse(u32 ms)
{
    quietMs_ += ms;
    if (quietMs_ >= kSimCallPauseMs)
        run_ = 0;
}

SimBootBlock::LineEvent SimBootBlock::TakeLines(u8 lines)
{
    const u8 was = lines_;
    lines_ = lines;
    const bool dtr = lines & kSimLineDtr;
    LineEvent event = LineEvent::kNone;
    if ((was & kSimLineDtr) && !dtr) {
        signature_ = Signature::kIdle;
    } else if (!(was & kSimLineDtr) && dtr) {
        if (signature_ == Signature::kBreakLow)
            signature_ = Signature::kDtrBack;
        else
            event = LineEvent::kDtrPulse;
    }
    // A BREAK edge with DTR low arms the signature; one that comes after DTR returned completes
    // it.
    if (!(was & kSimLineBreak) && (lines & kSimLineBreak)) {
        if (!dtr) {
            signature_ = Signature::kBreakLow;
        } else if (signature_ == Signature::kDtrBack) {
            signature_ = Signature::kIdle;
            event = LineEvent::kDtrSignature;
        }
    }
    return event;
}

void SimBootBlock::AppendCallReply(std::vector<u8>& out) const
{
    for (u32 n = 0; n < kVokBootBlockReplyCount + 2; n++)
        for (u32 i = 0; i < 4; i++)
            out.push_back(i == kVokBootBlockReplyAny ? revision_ : kVokBootBlockReply[i]);
}

void SimBootBlock::AppendDtrAck(std::vector<u8>& out)
{
    out.insert(out.end(), kVokDtrSignatureAck, kVokDtrSignatureAck + kVokDtrSignatureAckLength);
}
