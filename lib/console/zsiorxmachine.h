// zSioRxMachine: the receive side of SIO emulation, the framing a remote COM
// port server speaks over TCP. Every frame, in both directions, is
//   DLE (0x10), a type letter, a u16 payload length (little-endian), payload.
// From the server: 'D' serial data, 'E' u32 error code + text, 'S' u32 modem
// status. A length of 0 or above kSioFrameMax drops the header, and the
// machine looks for the next DLE; bytes between frames are dropped.
//
// Pure: no threads, clock, I/O or allocation. It keeps its state between
// calls, so frames may arrive split anywhere; the sink hears of each complete
// 'E' and 'S' frame from inside Feed and may end the process there.
#pragma once

#include "zutypes.h"

// Frame types of SIO emulation.
enum : u8 {
    kSioOpen = 'O',   // to the server: u32 COM port, u32 baud in hundreds
    kSioFlow = 'F',   // to the server: u32 flow-control mode
    kSioLine = 'R',   // to the server: u8 line letter, u8 state, u16 0
    kSioData = 'D',   // both ways: serial data
    kSioError = 'E',  // from the server: u32 code, then the text
    kSioStatus = 'S', // from the server: u32 modem status
};

constexpr u8 kSioDle = 0x10;
constexpr u32 kSioHeaderSize = 4;
// Longest payload the channel accepts from the server.
constexpr u32 kSioFrameMax = 5120;
// Longest 'D' payload one header can announce.
constexpr u32 kSioDataMax = 0xFFFF;
// Line letters of an 'R' frame.
constexpr u8 kSioLineDtr = 'D';
constexpr u8 kSioLineRts = 'R';
constexpr u8 kSioLineBreak = 'B';

// Told of the server's frames that carry no data.
class zSioRxSink
{
public:
    // text is the bytes after the code, not terminated; length may be 0.
    virtual void OnSioError(u32 code, const u8* text, u32 length) = 0;
    virtual void OnSioStatus(u32 status) = 0;

protected:
    ~zSioRxSink() = default;
};

class zSioRxMachine
{
public:
    enum class State : u32 {
        kIdle,       // between frames: waits for a DLE
        kType,       // after the DLE
        kLengthLow,  // after the type
        kLengthHigh, // after the low length byte
        kPayload,    // inside the payload
    };

    explicit zSioRxMachine(zSioRxSink* sink) : sink_(sink) {}

    // Takes received bytes. 'D' payload bytes go to out, at most room of
    // them; once out is full, Feed stops before the next data byte and leaves
    // the rest for a later call. *used is the number of bytes taken. Returns
    // the number of data bytes placed. out may be in itself, since a data
    // byte is never placed ahead of the byte it came from.
    u32 Feed(const u8* in, u32 count, u8* out, u32 room, u32* used);
    // Back to the start (a new connection).
    void Reset();

    State GetState() const { return state_; }
    u8 FrameType() const { return type_; }
    u16 FrameLength() const { return length_; }
    // Payload bytes of the current frame taken so far.
    u32 FrameCount() const { return count_; }

private:
    void iFrameDone();

    zSioRxSink* sink_;
    State state_ = State::kIdle;
    u8 type_ = 0;
    u16 length_ = 0;
    u32 count_ = 0;
    // The payload of a frame that is not data, up to kSioFrameMax bytes.
    u8 frame_[kSioFrameMax];
};
