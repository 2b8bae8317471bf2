// The link engine: a balanced, windowed, acknowledged link with an XID
// exchange, a symmetric set-up, numbered DATA frames, RR/RNR/REJ/SREJ,
// polling and adaptive time-outs in 10 ms ticks.
//
// The engine is plain code over one context. It has no threads, no clock and
// no I/O, and allocates nothing: the host feeds it received bytes, ticks and
// user packets and takes its output through the callbacks of the parameter
// block, whose buffers it works in. One thread makes every call on a context;
// callbacks may call LapZuSend (the send loop does not nest) but never
// LapZuReceive or LapZuTimer.
#pragma once

#include "lapzuframe.h"
#include "zutypes.h"

struct LapZu;

// Sends one coded frame; 0 means not taken yet (the host raises event 36 when
// it has finished with it).
typedef u32 (*LapZuTransmitFn)(LapZu* lz, const u8* bytes, u32 count);
// Hands one received packet (or the rest of one) to the host; a return below
// count means refused or taken in part (the host raises event 37 when it can
// take more).
typedef u32 (*LapZuDeliverFn)(LapZu* lz, const u8* bytes, u32 count);
// The engine can take `free` more packets of at most tb bytes.
typedef void (*LapZuTxSpaceFn)(LapZu* lz, u32 tb, u32 free);
// 'Q' frame sent, 'A' frame or event arrived, 'S' status.
typedef void (*LapZuTraceFn)(LapZu* lz, char letter, u32 code, u32 arg);
typedef u32 (*LapZuOutOfFrameFn)(LapZu* lz, const u8* bytes, u32 count);
// Levels 10 debug, 40 warning, 50 error, 52 severe error, 60 internal error
// (the host ends the program).
typedef void (*LapZuPrintFn)(LapZu* lz, u32 level, const char* format, u32 a1, u32 a2, u32 a3,
                             u32 a4);
typedef void (*LapZuStateFn)(LapZu* lz, u32 state);
typedef void (*LapZuCopyBytesFn)(void* dst, const void* src, u32 count);
// Count in 32-bit words; pointers need not be aligned.
typedef void (*LapZuCopyWordsFn)(void* dst, const void* src, u32 words);

constexpr u32 LAPZU_FLAG_STREAM = 1;

// What the hosts of this system use: information fields of 5120 bytes and
// windows of 10 frames both ways.
constexpr u32 LAPZU_INFO_SIZE = 5120;
constexpr u8 LAPZU_WINDOW = 10;

// Buffer sizes the host provides (rxSize and txSize below 0xFF00).
constexpr u32 LapZuRxFrameSize(u32 rxSize)
{
    return rxSize + 12;
}
constexpr u32 LapZuTxFrameSize(u32 txSize)
{
    return 2 * (txSize + 16);
}
constexpr u32 LapZuRxSlotSize(u32 rxSize)
{
    return rxSize + 12;
}
constexpr u32 LapZuTxSlotSize(u32 txSize)
{
    return txSize + 16;
}

struct LapZuParams {
    LapZuTransmitFn transmit;
    LapZuDeliverFn deliver;
    LapZuTxSpaceFn txSpace;
    LapZuTraceFn trace;
    LapZuOutOfFrameFn outOfFrame; // may be null
    LapZuPrintFn print;
    LapZuStateFn stateChanged;
    LapZuCopyBytesFn copyBytes;
    LapZuCopyWordsFn copyWords;
    LapZuCrcFn crcUpdate;
    u32 flags;         // LAPZU_FLAG_STREAM, else datagram form
    u32 rxSize;        // largest information field received
    u8 rxWindow;       // frames, at least 2
    u32 txSize;        // largest information field sent
    u8 txWindow;       // frames, at least 2
    u8* rxFrameBuffer; // LapZuRxFrameSize(rxSize) bytes
    u8* txFrameBuffer; // LapZuTxFrameSize(txSize) bytes
    u8* rxSlots;       // rxWindow x LapZuRxSlotSize(rxSize) bytes
    u8* txSlots;       // txWindow x LapZuTxSlotSize(txSize) bytes
    u32 xidN, xidV, xidS, xidR, xidF;
    void* user;
    u32 timerBase; // base time-out in ticks; 0 means 100
};

enum LapZuState : u32 {
    LAPZU_PASSIVE = 0,
    LAPZU_WAIT_CALL = 1,
    LAPZU_CALLING = 2,
    LAPZU_ACTIVE = 3,
    LAPZU_DISCONNECTING = 4,
    LAPZU_TERMINATED = 5,
    LAPZU_PROTOCOL_ERROR = 6,
};

enum LapZuError : u32 {
    LAPZU_ERR_NONE = 0,
    LAPZU_ERR_BAD_XID = 1,
    LAPZU_ERR_XID_REPLY_TIMEOUT = 2,
    LAPZU_ERR_SABME_TIMEOUT = 3,
    LAPZU_ERR_XID_COMMAND_TIMEOUT = 4,
    LAPZU_ERR_RETRY_LIMIT = 5,
    LAPZU_ERR_DISC = 6,
    LAPZU_ERR_REMOTE_XID = 9,
};

// Status bits.
constexpr u32 LAPZU_PEER_BUSY = 0x0001;
constexpr u32 LAPZU_LOCAL_BUSY = 0x0002;
constexpr u32 LAPZU_POLL_OUTSTANDING = 0x0004;
constexpr u32 LAPZU_SEND_POLL = 0x0008;
constexpr u32 LAPZU_FINAL_DUE = 0x0010;
constexpr u32 LAPZU_TX_BUSY = 0x0020;
constexpr u32 LAPZU_ACK_DUE = 0x0040;
constexpr u32 LAPZU_SEND_SUPERVISORY = 0x0080;
constexpr u32 LAPZU_REJECT_STATE = 0x0100;
constexpr u32 LAPZU_REJ_TO_SEND = 0x0200;
constexpr u32 LAPZU_REJ_REPEATED = 0x0400;
constexpr u32 LAPZU_SREJ_MODE = 0x0800;
constexpr u32 LAPZU_POLL_SEEN = 0x1000;
constexpr u32 LAPZU_DELIVERY_BLOCKED = 0x2000;

// Options.
constexpr u32 LAPZU_OPT_OFFER_J = 0x01;
constexpr u32 LAPZU_OPT_REPEAT_REJ = 0x10;

struct LapZuTxMapEntry {
    i32 slot; // -1 none
    u32 length;
};

struct LapZu {
    u32 error;
    const char* errorText;
    u32 state;
    void* user;
    u32 remoteN, remoteV, remoteS, remoteR, remoteF;

    LapZuTransmitFn transmit;
    LapZuDeliverFn deliver;
    LapZuTxSpaceFn txSpace;
    LapZuTraceFn trace;
    LapZuOutOfFrameFn outOfFrame;
    LapZuPrintFn print;
    LapZuStateFn stateChanged;
    LapZuCopyBytesFn copyBytes;
    LapZuCopyWordsFn copyWords;
    LapZuCrcFn crcUpdate;

    u32 timerBase, flags, rxSize, rxWindow, txSize, txWindow;
    u8* rxFrame;
    u32 rxLength;
    u8* txFrame;
    u8* rxSlots;
    u8* txSlots;
    u32 lastClock;

    // Stream parser.
    u32 parseState;
    u16 parseCrc;
    u32 parseLength;
    i32 parseIndex;
    u32 parseDiscard; // 1 while skipping a frame announced too long

    u32 localN, localV, localS, localR, localF;
    u32 jFlag;
    u32 Rb, Tb, Rw, Tw;
    u32 options;
    u32 traceMask;
    u32 jThreshold;
    u32 retryLimit;
    u32 T;
    u32 srtt;
    u32 pollBase, pollTimeout;
    u32 rejTimeout;
    u32 idleBase, idlePeriod;
    u32 pendingCode, pendingArg;
    u32 txHead, txTail, txNext;
    u32 VS, VA, VR;
    u32 deliverIndex;
    u32 lastNR;
    u32 status;
    u32 idleTimer, t1, t1Start, pollTimer, rejTimer, discTimer;
    u32 retries;
    u32 phase;
    u32 startRejTimer;
    u32 inSequence;
    u32 srejQueue;
    u32 lastNS;
    u32 rxBitmap;
    i32 partial;
    u8* rxSlotOf[256];
    LapZuTxMapEntry txMap[256];

    u32 badFrames;
    u32 xidLength;
    u8 xidInfo[LAPZU_XID_SIZE];

    // Text of a state; -1 the current one.
    static const char* GetStateName(const LapZu* lz, i32 state = -1);
};

// A block with this system's values: the form (stream or datagram),
// LAPZU_INFO_SIZE and LAPZU_WINDOW both ways, the default time-out base, XID
// values 0, plain byte and word copies and LapZuCrc16. The callbacks, the
// four buffers and user are the host's to fill.
LapZuParams LapZuDefaultParams(bool stream);

// Copies the block (when given) and resets the context. Returns 1.
u32 LapZuInit(LapZu* lz, const LapZuParams* params);
// Resets and starts a call: outgoing 1, or 0 to wait for the peer's.
u32 LapZuConnect(LapZu* lz, u32 outgoing);
// Received bytes (stream form) or one whole datagram. 0 when the link ended.
u32 LapZuReceive(LapZu* lz, const u8* bytes, u32 count);
// Queues one packet; only while active. 0 when refused (no free slot, too big).
u32 LapZuSend(LapZu* lz, const u8* bytes, u32 count);
// The host clock in 10 ms ticks; at most 100 ticks are run per call.
u32 LapZuTimer(LapZu* lz, u32 now);
// Ends the link once every frame sent is acknowledged; only while active.
u32 LapZuDisconnect(LapZu* lz);
// A host event: LAPZU_EV_TX_DONE or LAPZU_EV_RX_READY; others are ignored.
u32 LapZuEvent(LapZu* lz, u32 code);

// What a host may ask beside state, error and the peer's XID values.
// True while LapZuSend's packets can still reach the peer: the link is
// active and neither side has begun to end it. After the peer's DM the state
// stays active until the disconnect timer runs out, and a packet queued then
// would go with the link.
bool LapZuTakesPackets(const LapZu* lz);
// Packets LapZuSend took that the peer has not acknowledged yet; when the
// link ends, they are lost with it.
u32 LapZuHeldPackets(const LapZu* lz);
// True once the peer has ended the link (its DISC or DM was seen); only this
// engine's disconnect timer is left.
bool LapZuPeerLeaving(const LapZu* lz);
// False only while an engine waiting for an incoming call has seen no frame
// of one.
bool LapZuEngaged(const LapZu* lz);
