// The unit's main task, KdrMain: identification, configuration, the slot
// colours and texts, progress, the unit and button states, temperatures, the
// master card and its image blocks, and a simulated duplication run that
// ends in the finished state.
#pragma once

#include "simcardimage.h"
#include "simconfig.h"
#include "simobserver.h"
#include "simvariables.h"

#include <deque>
#include <functional>
#include <vector>

// Manager to unit.
enum : u16 {
    SIM_KD_SESSION_START = 1,
    SIM_KD_OPERATION = 2,
    SIM_KD_ID_ACK = 3,
    SIM_KD_LOAD_SETTINGS = 4,
    SIM_KD_IMAGE_SAVE_START = 5,
    SIM_KD_IMAGE_REQUEST = 6,
    SIM_KD_MODULE_KEY = 8,
};

// Unit to manager.
enum : u16 {
    SIM_KD_ID = 1,
    SIM_KD_NOT_ALLOWED = 5,
    SIM_KD_CONFIG = 6,
    SIM_KD_COLOR = 7,
    SIM_KD_LOG_TEXT = 8,
    SIM_KD_BUTTON_STATE = 9,
    SIM_KD_VALID_SLOTS = 10,
    SIM_KD_SLOT_TEXT = 11,
    SIM_KD_PAGE_TEXT = 12,
    SIM_KD_PERCENT = 13,
    SIM_KD_UNIT_STATE = 14,
    SIM_KD_TEMPERATURES = 15,
    SIM_KD_MASTER_CARD = 16,
    SIM_KD_IMAGE_DATA = 17,
};

// Unit states (0, 1, 3 and 4 let the manager update the firmware).
enum : u32 {
    SIM_UNIT_IDLE = 0,
    SIM_UNIT_STARTED = 1,
    SIM_UNIT_BUSY = 2,
    SIM_UNIT_FINISHED = 3,
    SIM_UNIT_STOPPED = 4,
};

// Master card status words.
enum : u32 {
    SIM_CARD_NONE = 0,
    SIM_CARD_READY = 4,
    SIM_CARD_FAILED = 5,
};

// Error codes that end an image save (the argument of an image answer).
enum : u32 {
    SIM_IMAGE_BAD_REQUEST = 2,
    SIM_IMAGE_OUT_OF_RANGE = 3,
    SIM_IMAGE_NO_CARD = 4,
    SIM_IMAGE_READ_ERROR = 5,
};

constexpr u32 SIM_KD_ID_WORDS = 57;
constexpr u32 SIM_KD_TEXT_SIZE = 80;
// Blocks one image answer carries at most (its data fits one link frame).
constexpr u32 SIM_IMAGE_BLOCKS_PER_PACKET = 9;
constexpr u32 SIM_STREAM_BLOCKS_PER_PACKET = 8;
constexpr u32 SIM_UNIT_INDEX = 0xFFFFFFFF;
// Image requests waiting for their answers; more are refused (a manager
// keeps up to 80 in flight).
constexpr size_t SIM_IMAGE_REQUESTS_QUEUED = 128;

class SimKdrMain
{
public:
    typedef std::function<void(u16 cls, u16 function, u32 argument, std::vector<u8> data)> SendFn;

    SimKdrMain(const SimUnitConfig& config, const SimFaults& faults, SimVariables& variables,
               const SimCardImage& card, SimObserver& observer, SendFn send);

    // The task's reset: a running operation or image stream is dropped.
    void Reset();
    void OnRequest(u16 function, u32 argument, const u8* data, u32 length, u32 now);
    void Tick(u32 now);

    // The answers to image requests, one packet per call, as the link takes
    // them; false when no request waits. However many blocks a request asks
    // for, only its place is kept.
    bool ImageStep();
    size_t ImageRequestsQueued() const { return imageJobs_.size(); }
    // The link ended: the answers and the stream still owed go with it.
    void DropImageRequests()
    {
        imageJobs_.clear();
        streamNext_ = kNoStream;
        dropping_ = false;
    }

    // The master image as a stream of the task's own (class 12) from block
    // first to the card's end, one packet per call of StreamStep; false once
    // the end marker went out.
    void StartImageStream(u64 first = 0);
    bool Streaming() const { return streamNext_ != kNoStream; }
    bool StreamStep();
    // True once when the link-loss fault has come due: the owner drops the
    // link.
    bool TakeLinkDrop();

    u32 UnitState() const { return unitState_; }
    bool Running() const { return running_; }
    u32 DupCounter() const { return dupCounter_; }

private:
    static constexpr u64 kNoStream = ~0ull;

    // An answer owed: blocks from next on, or an error code (not 0).
    struct ImageJob {
        u64 next;
        u32 left;
        u32 error;
    };

    void iSend(u16 function, u32 argument, std::vector<u8> data = {});
    void iText(u16 function, u32 argument, const std::string& text);
    void iLog(const std::string& line);
    void iSendId();
    void iSendState();
    void iSendConfig();
    void iSendColor(u32 index, u32 red, u32 green);
    void iSendColors(u32 red, u32 green);
    void iSendTemperatures();
    void iSetUnitState(u32 state);
    void iStart(u32 now);
    void iStep();
    void iStop();
    u32 iCardStatus() const;
    void iMasterCard(u32 argument, u32 status);
    void iSaveStart();
    void iImageRequest(u32 argument, const u8* data, u32 length);
    // Blocks the next image packet may carry, and what went out.
    u32 iBlockBudget(u32 want) const;
    void iBlocksOut(u32 n);
    // Whether the offset, count and length faults hit the next data packet.
    bool iFaultHits();

    const SimUnitConfig& config_;
    const SimFaults& faults_;
    SimVariables& variables_;
    const SimCardImage& card_;
    SimObserver& observer_;
    SendFn send_;

    u64 validSlots_;
    u32 unitState_ = SIM_UNIT_IDLE;
    bool running_ = false;
    u32 step_ = 0;
    u32 nextStep_ = 0;
    u32 dupCounter_;
    // Counted from the save's start (or the task's reset).
    u32 imageRequests_ = 0;
    u32 imagePackets_ = 0;
    u64 blocksOut_ = 0;
    // The save is served by the stream; later requests go unanswered.
    bool streamSave_ = false;
    u32 unanswered_ = 0;
    // The link-loss fault: spent once it came due; due until the owner took
    // it; image requests go unanswered until the link is gone.
    bool dropSpent_ = false;
    bool dropDue_ = false;
    bool dropping_ = false;
    u64 streamNext_ = kNoStream;
    std::deque<ImageJob> imageJobs_;
};
