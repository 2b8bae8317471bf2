/*
 * Decodes the SIO emulation byte stream one byte at a time, keeping its place between Feed calls.
 * 'D' payloads are copied straight into the caller's buffer. Other payloads are gathered in
 * frame_, and iFrameDone hands complete 'E' and 'S' frames to the sink.
 */
#include "zsiorxmachine.h"

namespace
{

u32 word(const u8* p)
{
    // Little-endian. The top byte is cast first, so shifting it by 24 stays unsigned.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
}

} // namespace

void zSioRxMachine::Reset()
{
    state_ = State::kIdle;
    type_ = 0;
    length_ = 0;
    count_ = 0;
}

void zSioRxMachine::iFrameDone()
{
    // Frames too short for their word are malformed and dropped: the word
    // would be read from an earlier frame's bytes.
    if (type_ == kSioError && length_ >= 4)
        sink_->OnSioError(word(frame_), frame_ + 4, length_ - 4u);
    else if (type_ == kSioStatus && length_ >= 4)
        sink_->OnSioStatus(word(frame_));
    state_ = State::kIdle;
}

u32 zSioRxMachine::Feed(const u8* in, u32 count, u8* out, u32 room, u32* used)
{
    u32 placed = 0;
    u32 i = 0;
    for (; i < count; i++) {
        // The check comes before a byte is taken, so a full buffer never loses a data byte. Header
        // bytes and bytes of other frames still pass.
        if (placed == room && state_ == State::kPayload && type_ == kSioData)
            break;
        u8 b = in[i];
        switch (state_) {
        case State::kIdle:
            if (b == kSioDle) {
                state_ = State::kType;
                count_ = 0;
            }
            break;
        case State::kType:
            type_ = b;
            state_ = State::kLengthLow;
            break;
        case State::kLengthLow:
            length_ = b;
            state_ = State::kLengthHigh;
            break;
        case State::kLengthHigh:
            length_ = static_cast<u16>(length_ | (b << 8));
            // Traced: length bytes 0x00 0x14 give 5120 and are accepted. 0x01 0x14 give 5121, and
            // the header is dropped back to kIdle.
            state_ = length_ >= 1 && length_ <= kSioFrameMax ? State::kPayload : State::kIdle;
            break;
        case State::kPayload:
            if (type_ == kSioData)
                out[placed++] = b;
            else
                frame_[count_] = b;
            // count_ was zeroed at the DLE. Because length_ is capped at kSioFrameMax, frame_
            // never takes more bytes than it holds.
            if (++count_ == length_)
                iFrameDone();
            break;
        }
    }
    *used = i;
    return placed;
}
