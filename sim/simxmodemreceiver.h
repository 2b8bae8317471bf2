// The receiving end of the load dialogue, as the unit's loaders run it, one
// byte at a time: the answer to the loader's 'A' request (own form) or the
// 'C' requests (ARM form), the control block with its key check or reboot
// code, the data blocks, the end of transfer and the final verification, and
// the faults of SimXmodemFaults. No I/O and no clock: the owner feeds bytes
// and elapsed time and puts the answer bytes on the line (raw; escaping is
// the owner's business).
//
// Every frame gets exactly one answer byte (or none, where a fault says so),
// so a sender that keeps several frames in flight stays in step:
//  - a frame that is short, torn, or fails its check: NAK;
//  - the block expected: stored, ACK;
//  - the block before it again: ACK, not stored;
//  - any other block number: NAK, not stored. The module is only ever
//    stored in order, so a block that never came again leaves it short,
//    and the final verification (own form) fails rather than a gap going by.
// Own form: the control block is block number 1 and is answered with 'R',
// the key check ('r'), then ACK like any block, so the data blocks are
// numbered from 2. ARM form: the data blocks are numbered from 1.
#pragma once

#include "simxmodemconfig.h"

#include <deque>
#include <vector>

constexpr u8 kSimSoh = 0x01;
constexpr u8 kSimEot = 0x04;
constexpr u8 kSimAck = 0x06;
constexpr u8 kSimXon = 0x11;
constexpr u8 kSimNak = 0x15;
constexpr u8 kSimCan = 0x18;
constexpr u32 kSimXmodemBlock = 128;

// How one attempt at a load ended.
enum class SimXmodemEnd : u32 {
    kRunning,
    kComplete,    // end of transfer taken (and verified, own form)
    kReboot,      // a reboot control block came
    kRestarted,   // the unit asked for a fresh start (XON)
    kAbandoned,   // a new request came in the middle
    kCancelled,   // CAN (a fault, or a module too big for the unit)
    kRejected,    // the key check said 'U', 'u' or 'p'
    kProgError,   // 'x'
    kDevError,    // 'e'
    kChecksumBad, // the final verification said 'u'
};

struct SimXmodemLoad {
    SimXmodemForm form = SimXmodemForm::kOwn;
    // What the AT request "ATL<object>=<type>" named; empty after a boot
    // block call.
    std::string object, type;
    std::vector<u8> control; // the control block (own form)
    std::vector<u8> data;    // the data blocks in order
    std::string rebootCode;  // of a reboot control block
    SimXmodemEnd end = SimXmodemEnd::kRunning;
    u32 frames = 0;     // frames taken whole and sound
    u32 badFrames = 0;  // short, torn or failing their check
    u32 naks = 0;       // NAK answers of all kinds
    u32 duplicates = 0; // blocks that came again
    u32 serial = 0;     // counts the attempts of the receiver's life from 1
    // The module as it arrived: control block and data (ARM: data only, which
    // starts at module byte 128).
    std::vector<u8> Module() const;
};

// Attempts kept (the oldest go first), and the most one module may hold: a
// unit's flash is finite, so a host that sends without end is cancelled.
constexpr size_t kSimLoadsKept = 8;
constexpr u32 kSimModuleMax = 16u << 20;

class SimXmodemReceiver
{
public:
    // What the owner may have to act on after a byte.
    enum class Event : u32 {
        kNone,
        kKeyPassed, // the key check said 'r'
        kComplete,  // the load is over and good
        kReboot,    // a reboot control block came: Loads().back().rebootCode
    };

    SimXmodemReceiver(u32 requestMs, u32 frameGapMs, char versionDigit,
                      u32 moduleMax = kSimModuleMax);

    // A fresh loader in the given form (ARM: the first 'C' goes out now).
    void Start(SimXmodemForm form, std::vector<u8>& out);
    // Stops taking anything until the next Start.
    void Stop();
    Event TakeByte(u8 byte, std::vector<u8>& out);
    void Elapse(u32 ms, std::vector<u8>& out);
    // A frame is being collected: the line belongs to the receiver.
    bool InFrame() const { return phase_ == Phase::kFrame; }

    // Arms the one-shot faults again.
    void SetFaults(const SimXmodemFaults& faults);
    // Names the request of the attempts that follow.
    void SetRequest(const std::string& object, const std::string& type);

    const std::deque<SimXmodemLoad>& Loads() const { return loads_; }
    static const char* EndName(SimXmodemEnd end);

private:
    enum class Phase : u32 {
        kStopped,
        kRequest,   // own: waiting for 'A'; ARM: asking with 'C'
        kHunt,      // between frames
        kFrame,     // collecting a frame
        kSecondEot, // own: the first EOT was answered with NAK
    };

    u32 iFrameSize() const { return form_ == SimXmodemForm::kArm ? 133u : 132u; }
    u8 iWire(u32 index) const;
    SimXmodemLoad& iCurrent();
    void iFinish(SimXmodemEnd end, Phase next);
    void iAnswerRequest(std::vector<u8>& out);
    Event iEndOfTransfer(std::vector<u8>& out);
    Event iFrame(std::vector<u8>& out);
    Event iControl(const u8* data, std::vector<u8>& out);
    void iData(const u8* data, std::vector<u8>& out);
    void iNak(std::vector<u8>& out);
    bool iFinalGood() const;

    u32 requestMs_, frameGapMs_, moduleMax_;
    char versionDigit_;
    SimXmodemFaults faults_;
    u32 nakLeft_ = 0;
    bool timeoutArmed_ = false, restartArmed_ = false, cancelArmed_ = false;
    bool progArmed_ = false, devArmed_ = false, dropArmed_ = false;

    SimXmodemForm form_ = SimXmodemForm::kOwn;
    Phase phase_ = Phase::kStopped;
    std::string object_, type_;
    bool recording_ = false; // the attempt has a record (a frame came)
    bool controlAccepted_ = false;
    u32 nextIndex_ = 0; // module block expected next (own: 0 the control block)
    std::vector<u8> frame_;
    u32 quietMs_ = 0;
    u32 sinceRequest_ = 0;
    u32 serial_ = 0;
    std::deque<SimXmodemLoad> loads_;
};
