// The unit's boot block as the line sees it: the two ways a loader calls it
// (a run of the call byte, and the DTR/BREAK signature on the modem lines)
// and its two answers. No I/O and no clock: the owner feeds bytes, line
// states and elapsed time.
#pragma once

#include "zutypes.h"

#include <vector>

// Modem lines as the host sets them.
constexpr u8 kSimLineDtr = 1;
constexpr u8 kSimLineRts = 2;
constexpr u8 kSimLineBreak = 4;

// Call bytes in a row that make a call; a burst is thousands long, so a
// short run inside other traffic does not count.
constexpr u32 kSimCallRun = 32;
// A pause this long (ms) ends a run, so that the next burst calls again.
constexpr u32 kSimCallPauseMs = 100;

class SimBootBlock
{
public:
    enum class LineEvent : u32 {
        kNone,
        kDtrSignature, // DTR low with a BREAK, then DTR high with a BREAK
        kDtrPulse,     // DTR low and high again, no BREAK between
    };

    explicit SimBootBlock(u8 revision) : revision_(revision) {}

    // True once per run: this byte completes a call.
    bool TakeByte(u8 byte);
    void Elapse(u32 ms);
    // Bytes that are not line traffic (a frame) end a run.
    void EndRun() { run_ = 0; }
    // The lines now set (kSimLine... bits).
    LineEvent TakeLines(u8 lines);

    // The answer to a call: the reply pattern, often enough to be seen.
    void AppendCallReply(std::vector<u8>& out) const;
    // The answer to the DTR signature.
    static void AppendDtrAck(std::vector<u8>& out);

private:
    enum class Signature : u32 { kIdle, kBreakLow, kDtrBack };

    u8 revision_;
    u32 run_ = 0;
    u32 quietMs_ = 0;
    u8 lines_ = kSimLineDtr | kSimLineRts;
    Signature signature_ = Signature::kIdle;
};
