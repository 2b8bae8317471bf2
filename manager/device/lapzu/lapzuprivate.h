// What the layers of the link engine share, and nothing a host needs: the
// small helpers over the context, the phase and parser values, and the entry
// of each layer. lapzu.cpp holds the entry points, the reset, frame output and
// the idle states; lapzureceive.cpp the stream parser and datagram receive;
// lapzusetup.cpp the link set-up and XID; lapzuactive.cpp the active states.
#pragma once

#include "lapzu.h"

namespace lapzu
{

constexpr u32 kRoundTripCap = 10000;
// REJ time-outs double on every expiry and gap; past this they would wrap.
constexpr u32 kRejTimeoutCap = 10000;

// The stream parser's states.
constexpr u32 kParseHunt = 0;        // between frames
constexpr u32 kParseStart = 1;       // after a start byte
constexpr u32 kParseFrame = 2;       // inside a frame
constexpr u32 kParseFlagInFrame = 3; // after one 0xFF inside a frame

// `phase`: while the link is set up, the high byte is this side's call and
// the low byte the peer's call as answered here; both must complete. Once
// the link is up, the two bytes follow its end the same way.
constexpr u32 kOwnNone = 0x00;
constexpr u32 kOwnXidSent = 0x01;
constexpr u32 kOwnSabmeSent = 0x02;
constexpr u32 kOwnUaReceived = 0x03;
constexpr u32 kPeerNone = 0x01;
constexpr u32 kPeerXidAnswered = 0x02;
constexpr u32 kPeerSabmeAnswered = 0x03;
constexpr u32 kOwnDiscRequested = 0x11; // DISC once every frame is acknowledged
constexpr u32 kOwnDiscSent = 0x12;

constexpr u32 Phase(u32 own, u32 peer)
{
    return own << 8 | peer;
}
constexpr u32 kPhaseIdle = 0;                                         // no call either way yet
constexpr u32 kPhaseOwnCallDue = Phase(kOwnNone, kPeerSabmeAnswered); // the peer's call is done
constexpr u32 kPhaseBothCalled = Phase(kOwnUaReceived, kPeerSabmeAnswered);
constexpr u32 kPhaseConnecting = 0x0404;       // the link variables are being reset
constexpr u32 kPhaseActive = 0x1010;           // up, no disconnect under way
constexpr u32 kPhasePeerDiscAnswered = 0x1311; // the peer's DISC command answered with DM
constexpr u32 kPhasePeerGone = 0x1313;         // the peer's DISC response or DM seen
constexpr u32 kPhaseEnded = 0x1515;            // the disconnect timer ran out

inline u32 OwnPhase(const LapZu& z)
{
    return z.phase >> 8;
}
inline u32 PeerPhase(const LapZu& z)
{
    return z.phase & 0xFF;
}
inline void SetOwnPhase(LapZu& z, u32 own)
{
    z.phase = Phase(own, PeerPhase(z));
}
inline void SetPeerPhase(LapZu& z, u32 peer)
{
    z.phase = Phase(OwnPhase(z), peer);
}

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

inline void Print(LapZu& z, u32 level, const char* format, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0,
                  u32 a4 = 0)
{
    if (z.print)
        z.print(&z, level, format, a1, a2, a3, a4);
}

inline void Trace(LapZu& z, char letter, u32 code, u32 arg)
{
    if (z.trace)
        z.trace(&z, letter, code, arg);
}

inline void Status(LapZu& z, u32 code, u32 arg)
{
    if (z.traceMask & 1)
        Trace(z, 'S', code, arg);
}

// Traces 4, 5 and 6 around DATA frames.
inline void DataStatus(LapZu& z, u32 code, u32 arg)
{
    if ((z.traceMask & 5) == 5)
        Trace(z, 'S', code, arg);
}

inline void SetState(LapZu& z, u32 state)
{
    z.state = state;
    if (z.stateChanged)
        z.stateChanged(&z, state);
}

inline void SetError(LapZu& z, u32 code, const char* text)
{
    if (z.error == 0) {
        z.error = code;
        z.errorText = text;
    }
}

inline u32 SetupTimeout(const LapZu& z)
{
    return Max(z.T, 40);
}

inline void DoubleIdlePeriod(LapZu& z)
{
    if (z.idlePeriod < 16 * z.idleBase)
        z.idlePeriod *= 2;
}

inline void SetPending(LapZu& z, u32 code, u32 arg)
{
    z.pendingCode = code;
    z.pendingArg = arg;
}

// lapzu.cpp
void ResetLinkVariables(LapZu& z);
// Codes and hands one frame to the host; 1 when transmit took it.
u32 SendFrame(LapZu& z, u32 code, u32 arg);
// One frame or event to the handler of the current state; 0 when the link ended.
u32 Dispatch(LapZu& z, u32 code, u32 arg);

// lapzureceive.cpp
u32 ReceiveStream(LapZu& z, const u8* bytes, u32 count);
u32 ReceiveDatagram(LapZu& z, const u8* bytes, u32 count);

// lapzusetup.cpp: states 1 and 2.
u32 SetupHandler(LapZu& z, u32 code, u32 arg);

// lapzuactive.cpp: states 3 and 4.
u32 ActiveHandler(LapZu& z, u32 code, u32 arg);

} // namespace lapzu
