/*
 * Simulates the unit's KdrMain task: OnRequest dispatches each manager request by its function
 * code, and every answer goes out through the send callback. A duplication run started by an
 * operation request moves forward in Tick, one iStep for each stepTicks that has passed, until the
 * finished state. During a save, image requests become ImageJob entries that ImageStep answers one
 * packet per call; with the stream fault set, StreamStep serves the card instead. The faults are
 * read on each use, so they can change mid-run, and the link-loss fault clears the owed answers
 * and reaches the owner through TakeLinkDrop.
 */
#include "simkdrmain.h"

#include "simxmipacket.h"

#include "zformat.h"
#include "ztimerec.h"

#include <algorithm>
#include <cstring>

namespace
{

// Blink patterns of the indicators: bit k is the colour in blink phase k.
constexpr u32 kPhases = 16;
// With 16 phases, 0xFFFF sets every phase bit, so the colour stays on; 0x00FF lights it in phases
// 0 to 7 and darkens it in 8 to 15, so it blinks.
constexpr u32 kSteady = 0xFFFF;
constexpr u32 kBlink = 0x00FF;

// Slot and page field codes.
constexpr u32 kSlotText1 = 3;
constexpr u32 kSlotText2 = 4;
constexpr u32 kPageCaption = 1;
constexpr u32 kPageCurrent = 2;
constexpr u32 kPageAll = 6;

// Temperatures in half degrees.
constexpr u32 kTemperature1 = 75;
// In half degrees, 75 and 80 stand for 37.5 and 40 degrees.
constexpr u32 kTemperature2 = 80;

// Card geometry reported with the master card.
constexpr u32 kHeads = 16;
// Cylinders are derived as blocks / (16 * 63) = blocks / 1008.
constexpr u32 kSectors = 63;

std::string Str(const zString& s)
{
    // Copies by the length the zString holds, not up to a terminator.
    return std::string(s.GetPtr(), s.GetLen());
}

void PutFixedText(std::vector<u8>& d, const std::string& text)
{
    // Always writes exactly SIM_KD_TEXT_SIZE (80) bytes, with at most 79 of text, so at least one
    // zero ends it: "abc" gives 3 bytes and 77 zeros, and a 100-byte text gives its first 79 bytes
    // and 1 zero.
    size_t n = std::min<size_t>(text.size(), SIM_KD_TEXT_SIZE - 1);
    d.insert(d.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    d.insert(d.end(), SIM_KD_TEXT_SIZE - n, 0);
}

bool Due(u32 now, u32 at)
{
    // The signed difference makes the test hold across the wrap of the tick counter: now 5 and at
    // 0xFFFFFFF0 give 21, so the step is due. This holds only while the two are less than 2^31
    // ticks apart.
    return static_cast<i32>(now - at) >= 0;
}

} // namespace

SimKdrMain::SimKdrMain(const SimUnitConfig& config, const SimFaults& faults,
                       SimVariables& variables, const SimCardImage& card, SimObserver& observer,
                       SendFn send)
    : config_(config), faults_(faults), variables_(variables), card_(card), observer_(observer),
      send_(std::move(send)), dupCounter_(config.dupCounter)
{
    // A configured mask of 0 is replaced by the low `ports` bits plus bit 63. With 4 slaves, ~0 >>
    // 60 = 0xF, which gives 0x800000000000000F. Capping at 63 keeps the shift at 1 or more, and 0
    // ports skips the shift by 64, which would be undefined.
    u32 ports = std::min<u32>(config.numSlaves, 63);
    validSlots_ = config.validSlots;
    if (!validSlots_)
        validSlots_ = (ports ? (~0ull >> (64 - ports)) : 0) | 1ull << 63;
}

void SimKdrMain::Reset()
{
    // Clears the run and the save, but keeps dupCounter_, unanswered_ and the link-loss flags.
    running_ = false;
    unitState_ = SIM_UNIT_IDLE;
    imageRequests_ = imagePackets_ = 0;
    blocksOut_ = 0;
    streamSave_ = false;
    streamNext_ = kNoStream;
    imageJobs_.clear();
}

void SimKdrMain::iSend(u16 function, u32 argument, std::vector<u8> data)
{
    // Every task answer goes out as class SIM_XFC_KDRM; only the image stream sends under
    // SIM_XFC_IMAGE itself.
    send_(SIM_XFC_KDRM, function, argument, std::move(data));
}

void SimKdrMain::iText(u16 function, u32 argument, const std::string& text)
{
    iSend(function, argument, std::vector<u8>(text.begin(), text.end()));
}

void SimKdrMain::iLog(const std::string& line)
{
    observer_.OnLog("KdrMain: " + line);
}

void SimKdrMain::OnRequest(u16 function, u32 argument, const u8* data, u32 length, u32 now)
{
    zString s;
    switch (function) {
    case SIM_KD_SESSION_START:
        iLog("session start");
        iSendId();
        break;
    case SIM_KD_ID_ACK:
        iLog("identification acknowledged");
        iSendState();
        break;
    case SIM_KD_LOAD_SETTINGS:
        // Argument 1 restores the defaults before the block is sent; any other argument sends the
        // current settings unchanged.
        if (argument == 1) {
            iLog("settings back to defaults");
            variables_.SetDefaults();
        }
        iSendConfig();
        break;
    case SIM_KD_OPERATION:
        // 1 starts, 2 stops, and any other argument is refused.
        if (argument == 1)
            iStart(now);
        else if (argument == 2)
            iStop();
        else
            iSend(SIM_KD_NOT_ALLOWED, 0);
        break;
    case SIM_KD_IMAGE_SAVE_START:
        iSaveStart();
        break;
    case SIM_KD_IMAGE_REQUEST:
        iImageRequest(argument, data, length);
        break;
    case SIM_KD_MODULE_KEY:
        // Only the data pointer reaches the observer, so a key must bring at least 16 bytes; any
        // bytes past that are not passed on.
        if (length < 16) {
            iLog(Str(zSprintf(s, "module key of %u. bytes refused", length)));
            iSend(SIM_KD_NOT_ALLOWED, 0);
            break;
        }
        // No unit has more modules than ports.
        if (argument >= config_.numSlaves) {
            iLog(Str(zSprintf(s, "key of module %u. refused: no such module", argument)));
            iSend(SIM_KD_NOT_ALLOWED, 0);
            break;
        }
        // The key itself never goes into a log line.
        observer_.OnModuleKey(argument, data);
        iLog(Str(zSprintf(s, "key of module %u. set", argument)));
        break;
    default:
        // Unknown requests get no answer at all, only a log line.
        iLog(Str(zSprintf(s, "unknown request %04Xh (%08Xh)", function, argument)));
        break;
    }
}

void SimKdrMain::iSendId()
{
    std::vector<u8> d;
    // The payload is 4 words, the 64-bit mask (2 words), two 80-byte texts (40 words), 2 words and
    // 9 time words: 57 words, matching SIM_KD_ID_WORDS.
    SimPut32(d, faults_.kdrProtocol);
    SimPut32(d, config_.firmwareMinor);
    SimPut32(d, config_.numSlaves);
    SimPut32(d, config_.mediaType);
    SimPut64(d, validSlots_);
    PutFixedText(d, config_.deviceText);
    PutFixedText(d, config_.bootText);
    SimPut32(d, config_.firmwareMajor);
    // Starts from the configured value and grows with each completed run.
    SimPut32(d, dupCounter_);
    // A fixed build stamp, the same in every identification, sent field by field as 32-bit words.
    const zTimeRec built = {15, 3, 2024, 4, 12, 30, 0, 0, 60};
    for (u32 w : {built.day, built.month, built.year, built.weekday, built.hour, built.minute,
                  built.second, built.milliseconds, built.zone})
        SimPut32(d, w);
    iSend(SIM_KD_ID, 0, std::move(d));
}

void SimKdrMain::iSendState()
{
    // The full picture the manager needs after it acknowledged the identification. Slot texts
    // carry the port in the high 16 bits and the field code in the low ones: port 2, field 4 gives
    // 0x00020004, and the text reads "Port 3".
    std::vector<u8> mask;
    SimPut64(mask, validSlots_);
    iSend(SIM_KD_VALID_SLOTS, 0, std::move(mask));
    iSend(SIM_KD_UNIT_STATE, unitState_);
    iSendColors(0, kSteady);
    zString s;
    for (u32 p = 0; p < config_.numSlaves; p++) {
        iText(SIM_KD_SLOT_TEXT, p << 16 | kSlotText1, Str(zSprintf(s, "Port %u", p + 1)));
        iText(SIM_KD_SLOT_TEXT, p << 16 | kSlotText2, running_ ? "Busy" : "Idle");
    }
    iText(SIM_KD_PAGE_TEXT, kPageCaption, " Current Operation ");
    iText(SIM_KD_PAGE_TEXT, kPageCurrent, running_ ? "Duplicating" : "Ready");
    iSendTemperatures();
    iSend(SIM_KD_PERCENT, 0);
    // The button state is 2 while running and 1 otherwise, matching iStart and iStop.
    iSend(SIM_KD_BUTTON_STATE, running_ ? 2 : 1);
}

void SimKdrMain::iSendConfig()
{
    u32 w[SIM_CONFIG_WORDS];
    // ConfigBlock fills SIM_CONFIG_WORDS words, which are sent in order as 32-bit words.
    variables_.ConfigBlock(w);
    std::vector<u8> d;
    for (u32 v : w)
        SimPut32(d, v);
    iSend(SIM_KD_CONFIG, 0, std::move(d));
}

void SimKdrMain::iSendColor(u32 index, u32 red, u32 green)
{
    std::vector<u8> d;
    // A colour packet holds the phase count, the red and green patterns, and a zero word.
    SimPut32(d, kPhases);
    SimPut32(d, red);
    SimPut32(d, green);
    SimPut32(d, 0);
    iSend(SIM_KD_COLOR, index, std::move(d));
}

void SimKdrMain::iSendColors(u32 red, u32 green)
{
    // The unit comes first, under index 0xFFFFFFFF, then each port under its own number: numSlaves
    // + 1 packets.
    iSendColor(SIM_UNIT_INDEX, red, green);
    for (u32 p = 0; p < config_.numSlaves; p++)
        iSendColor(p, red, green);
}

void SimKdrMain::iSendTemperatures()
{
    std::vector<u8> d;
    SimPut32(d, kTemperature1);
    // The copy counter travels between the two temperature words.
    SimPut32(d, dupCounter_);
    SimPut32(d, kTemperature2);
    iSend(SIM_KD_TEMPERATURES, 0, std::move(d));
}

void SimKdrMain::iSetUnitState(u32 state)
{
    // The state is kept so that iSendState and UnitState() report it later.
    unitState_ = state;
    iSend(SIM_KD_UNIT_STATE, state);
}

void SimKdrMain::iStart(u32 now)
{
    // A second start during a run is refused and leaves the run as it is.
    if (running_) {
        iSend(SIM_KD_NOT_ALLOWED, 0);
        return;
    }
    iLog("operation started");
    running_ = true;
    step_ = 0;
    // The first step falls due stepTicks after the start; with stepTicks 0 it is due on the next
    // Tick.
    nextStep_ = now + config_.stepTicks;
    iSetUnitState(SIM_UNIT_STARTED);
    iSend(SIM_KD_BUTTON_STATE, 2);
    iText(SIM_KD_PAGE_TEXT, kPageCurrent, "Duplicating");
    iText(SIM_KD_LOG_TEXT, 0, "I Operation started");
    iSendColors(0, kBlink);
    iSend(SIM_KD_PERCENT, 0);
}

void SimKdrMain::Tick(u32 now)
{
    // Catches up on steps that fell due since the last call: with stepTicks 10, nextStep_ 100 and
    // now 125, steps run at 100, 110 and 120, and nextStep_ ends at 130. A step count of 0
    // advances by 1 so the loop still ends.
    while (running_ && Due(now, nextStep_)) {
        nextStep_ += config_.stepTicks ? config_.stepTicks : 1;
        iStep();
    }
}

void SimKdrMain::iStep()
{
    // An operationSteps of 0 counts as 1, so the run finishes on its first step.
    u32 steps = config_.operationSteps ? config_.operationSteps : 1;
    step_++;
    // Only the first step switches to BUSY and sends masterFailures failed master-card reports,
    // each with argument 0.
    if (step_ == 1) {
        iSetUnitState(SIM_UNIT_BUSY);
        for (u32 i = 0; i < faults_.masterFailures; i++)
            iMasterCard(0, SIM_CARD_FAILED);
    }
    // Integer percent: with 3 steps it gives 33, 66, then 100.
    u32 percent = step_ * 100 / steps;
    iSend(SIM_KD_PERCENT, percent);
    zString s;
    if (step_ < steps) {
        for (u32 p = 0; p < config_.numSlaves; p++)
            iText(SIM_KD_SLOT_TEXT, p << 16 | kSlotText2, Str(zSprintf(s, "%u%%", percent)));
        return;
    }
    // On the last step, running_ drops first and the counter grows before the texts, so a count of
    // 41 is reported as "42. copies made".
    running_ = false;
    dupCounter_++;
    iSendColors(0, kSteady);
    for (u32 p = 0; p < config_.numSlaves; p++)
        iText(SIM_KD_SLOT_TEXT, p << 16 | kSlotText2, "OK");
    iText(SIM_KD_PAGE_TEXT, kPageCurrent, "Completed");
    iText(SIM_KD_PAGE_TEXT, kPageAll, Str(zSprintf(s, "%u. copies made", dupCounter_)));
    iText(SIM_KD_LOG_TEXT, 0, "I Operation completed");
    iSendTemperatures();
    iSetUnitState(SIM_UNIT_FINISHED);
    iSend(SIM_KD_BUTTON_STATE, 1);
    iLog("operation finished");
}

void SimKdrMain::iStop()
{
    // Stopping when nothing runs is refused.
    if (!running_) {
        iSend(SIM_KD_NOT_ALLOWED, 0);
        return;
    }
    iLog("operation stopped");
    running_ = false;
    // Steady red marks a stopped run, where completion shows steady green.
    iSendColors(kSteady, 0);
    iText(SIM_KD_PAGE_TEXT, kPageCurrent, "Stopped");
    iText(SIM_KD_LOG_TEXT, 0, "!W Operation stopped by the operator");
    iSetUnitState(SIM_UNIT_STOPPED);
    iSend(SIM_KD_BUTTON_STATE, 1);
}

u32 SimKdrMain::iCardStatus() const
{
    // noCard overrides everything, then a forced status word, and only after those the card's own
    // presence.
    if (faults_.noCard)
        return SIM_CARD_NONE;
    if (faults_.masterCardStatus)
        return faults_.masterCardStatus;
    return card_.Present() ? SIM_CARD_READY : SIM_CARD_NONE;
}

void SimKdrMain::iMasterCard(u32 argument, u32 status)
{
    // Geometry is sent only for a ready card. With 2,016,000 blocks: 16 heads, 63 sectors and 2000
    // cylinders. Any other status sends zeros, and the third word is always 0.
    u64 blocks = status == SIM_CARD_READY ? card_.Blocks() : 0;
    std::vector<u8> d;
    SimPut64(d, blocks);
    SimPut32(d, status);
    SimPut32(d, 0);
    SimPut32(d, blocks ? kHeads : 0);
    SimPut32(d, blocks ? kSectors : 0);
    SimPut32(d, static_cast<u32>(blocks / (kHeads * kSectors)));
    iSend(SIM_KD_MASTER_CARD, argument, std::move(d));
}

// A new save: its faults count from here, and what an earlier save left
// owed is dropped.
void SimKdrMain::iSaveStart()
{
    imageRequests_ = imagePackets_ = 0;
    blocksOut_ = 0;
    streamSave_ = false;
    streamNext_ = kNoStream;
    imageJobs_.clear();
    // Requests swallowed while streaming or while the link was dropping are reported once here,
    // then forgotten.
    if (unanswered_) {
        zString s;
        iLog(Str(zSprintf(s, "%u. image requests of the last save left unanswered", unanswered_)));
        unanswered_ = 0;
    }
    // The answer to the save start is the master-card report for the whole unit.
    iMasterCard(SIM_UNIT_INDEX, iCardStatus());
}

void SimKdrMain::iImageRequest(u32 argument, const u8* data, u32 length)
{
    // While the stream serves the save, or a link drop is pending, requests are counted and never
    // answered.
    if (streamSave_ || dropping_) {
        unanswered_++;
        return;
    }
    // Counts only the requests that get this far, so imageErrorAt 3 hits the third of them in this
    // save; imageErrorAt 0 hits every one.
    imageRequests_++;
    zString s;
    u32 error = 0;
    u64 first = length >= 8 ? SimGet64(data) : 0;
    // The checks run in a fixed order: injected error, malformed request, card, then range. The
    // range test avoids overflow: with 1000 blocks and first 990, a count of 10 passes and 11
    // fails.
    if (faults_.imageErrorCode && (!faults_.imageErrorAt || faults_.imageErrorAt == imageRequests_))
        error = faults_.imageErrorCode;
    else if (length < 8 || argument == 0)
        error = SIM_IMAGE_BAD_REQUEST;
    else if (iCardStatus() != SIM_CARD_READY || !card_.Present())
        error = SIM_IMAGE_NO_CARD;
    else if (first > card_.Blocks() || argument > card_.Blocks() - first)
        error = SIM_IMAGE_OUT_OF_RANGE;
    // A full queue overrides any other error and is answered at once, out of turn, because no
    // place is left to keep it waiting.
    const bool full = imageJobs_.size() >= SIM_IMAGE_REQUESTS_QUEUED;
    if (full)
        error = SIM_IMAGE_BAD_REQUEST;
    if (error) {
        iLog(Str(zSprintf(s, "image request %u. blocks at %qu. answered with error %u.", argument,
                          first, error)));
        // In turn with the answers before it, unless there is no room to wait.
        if (full)
            iSend(SIM_KD_IMAGE_DATA, error);
        else
            imageJobs_.push_back({0, 0, error});
        return;
    }
    // The first good request starts the stream at its first block; its count is ignored.
    if (faults_.imageStream) {
        streamSave_ = true;
        StartImageStream(first);
        return;
    }
    // Only the place is kept; ImageStep reads the blocks packet by packet.
    imageJobs_.push_back({first, argument, 0});
}

u32 SimKdrMain::iBlockBudget(u32 want) const
{
    // With limit 20, 18 blocks out and 9 wanted, this gives 2; at or past the limit it gives 0.
    // Once spent, or with no limit, it gives all that is wanted.
    u64 limit = faults_.dropLinkAfterBlocks;
    if (!limit || dropSpent_)
        return want;
    return static_cast<u32>(std::min<u64>(want, limit > blocksOut_ ? limit - blocksOut_ : 0));
}

void SimKdrMain::iBlocksOut(u32 n)
{
    // blocksOut_ restarts with each save, but nothing here clears dropSpent_, so the drop fires
    // once for this object.
    blocksOut_ += n;
    u64 limit = faults_.dropLinkAfterBlocks;
    if (!limit || dropSpent_ || blocksOut_ < limit)
        return;
    // What the save still owes goes with the link.
    dropSpent_ = dropDue_ = dropping_ = true;
    imageJobs_.clear();
    streamNext_ = kNoStream;
    zString s;
    iLog(Str(zSprintf(s, "link dropped after %qu. image blocks", blocksOut_)));
}

bool SimKdrMain::iFaultHits()
{
    // Counts every data packet of the save. imageFaultAt 0 hits all of them; N hits only the Nth.
    imagePackets_++;
    return !faults_.imageFaultAt || faults_.imageFaultAt == imagePackets_;
}

bool SimKdrMain::TakeLinkDrop()
{
    bool due = dropDue_;
    dropDue_ = false;
    return due;
}

bool SimKdrMain::ImageStep()
{
    // An error job is answered in turn, with the code as the argument and no data.
    if (imageJobs_.empty())
        return false;
    ImageJob& job = imageJobs_.front();
    if (job.error) {
        u32 error = job.error;
        imageJobs_.pop_front();
        iSend(SIM_KD_IMAGE_DATA, error);
        return true;
    }
    u32 n = iBlockBudget(std::min(job.left, SIM_IMAGE_BLOCKS_PER_PACKET));
    bool hit = iFaultHits();
    std::vector<u8> d;
    // The packet is the 8-byte first block, the 4-byte count, then n blocks of data. The signed
    // offset error wraps through u64: next 100 with -1 gives 99.
    SimPut64(d,
             job.next + (hit ? static_cast<u64>(static_cast<i64>(faults_.imageOffsetError)) : 0));
    SimPut32(d, n + (hit ? static_cast<u32>(faults_.imageCountError) : 0));
    size_t at = d.size();
    d.resize(at + static_cast<size_t>(n) * SIM_BLOCK_SIZE);
    // A failed read ends this job with a read error, and its remaining blocks are dropped.
    if (!card_.Read(job.next, n, d.data() + at)) {
        imageJobs_.pop_front();
        iSend(SIM_KD_IMAGE_DATA, SIM_IMAGE_READ_ERROR);
        return true;
    }
    // Cuts the packet only when the cut is shorter, and the cut can reach into the header.
    if (hit && faults_.imageShortLength && faults_.imageShortLength < d.size())
        d.resize(faults_.imageShortLength);
    job.next += n;
    job.left -= n;
    // The job stays at the front until all its blocks have gone.
    if (!job.left)
        imageJobs_.pop_front();
    // The packet is sent before it is counted, so the packet that reaches the drop limit still
    // goes out, and only the rest is cleared.
    iSend(SIM_KD_IMAGE_DATA, 0, std::move(d));
    iBlocksOut(n);
    return true;
}

void SimKdrMain::StartImageStream(u64 first)
{
    streamNext_ = first;
    zString s;
    iLog(Str(zSprintf(s, "image stream started at block %qu.", first)));
}

bool SimKdrMain::StreamStep()
{
    if (streamNext_ == kNoStream)
        return false;
    // Blocks left from streamNext_ to the end; a start past the end, or no card, gives 0 and so
    // the end marker at once.
    u64 left = card_.Present() ? card_.Blocks() - std::min(streamNext_, card_.Blocks()) : 0;
    if (!left) {
        // An argument below one block marks the end.
        send_(SIM_XFC_IMAGE, SIM_IMAGE_STREAM, 0, {});
        streamNext_ = kNoStream;
        iLog("image stream ended");
        return false;
    }
    // At most 8 blocks, further limited by the link-loss budget.
    u32 n = iBlockBudget(static_cast<u32>(std::min<u64>(left, SIM_STREAM_BLOCKS_PER_PACKET)));
    std::vector<u8> d(static_cast<size_t>(n) * SIM_BLOCK_SIZE);
    if (!card_.Read(streamNext_, n, d.data()))
        std::fill(d.begin(), d.end(), 0);
    streamNext_ += n;
    // The argument tells the data goes on; a cut packet still says so.
    u32 size = static_cast<u32>(d.size());
    // The packet counter grows even when no short length is set.
    if (iFaultHits() && faults_.imageShortLength && faults_.imageShortLength < size)
        d.resize(faults_.imageShortLength);
    // The argument is the full size before any cut: 8 blocks give 8 * SIM_BLOCK_SIZE.
    send_(SIM_XFC_IMAGE, SIM_IMAGE_STREAM, size, std::move(d));
    iBlocksOut(n);
    return true;
}
