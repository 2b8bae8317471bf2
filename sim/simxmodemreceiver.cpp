/*
 * Receives X-Modem blocks one byte at a time in two forms. kOwn is the loader's own form: it
 * answers an 'A' request, uses checksum frames, treats the first block as a control block with a
 * key check, and needs two EOTs plus a final size check. kArm uses a CRC, sends 'C' requests,
 * numbers blocks from 1 and ends on one EOT. TakeByte and Elapse drive one phase machine and
 * append every reply to the caller's out. Each load is recorded in loads_, which keeps the newest
 * kSimLoadsKept. Faults armed by SetFaults fire when a given block index arrives; all but the NAK
 * count fire once.
 */
#include "simxmodemreceiver.h"

#include <cstring>

namespace
{

// The X-Modem CRC: polynomial 0x1021, most significant bit first, from 0.
u16 Crc16(const u8* data, u32 count)
{
    // Feeds each byte into the high byte, then shifts 8 times. The check string "123456789" gives
    // 0x31C3.
    u16 crc = 0;
    for (u32 i = 0; i < count; i++) {
        crc ^= static_cast<u16>(data[i] << 8);
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x8000) ? static_cast<u16>(crc << 1 ^ 0x1021) : static_cast<u16>(crc << 1);
    }
    return crc;
}

u8 Sum8(const u8* data, u32 count)
{
    // The sum modulo 256. For example, 128 bytes of 0xFF total 32640, which keeps 0x80.
    u32 sum = 0;
    for (u32 i = 0; i < count; i++)
        sum += data[i];
    return static_cast<u8>(sum);
}

void PutU32(std::vector<u8>& out, u32 v)
{
    // Little-endian: 0x11223344 goes out as 44 33 22 11.
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}

const char kRebootTag[] = "SBC=";
const char kConfigTag[] = "XCfg=";
// Where the configuration area's module size sits in the first data block:
// the 12-byte tag, then 8 bytes into the area.
constexpr u32 kDeclaredSizeAt = 12 + 8;

} // namespace

// The control block comes first, then the data blocks, giving the module in its byte order.
std::vector<u8> SimXmodemLoad::Module() const
{
    std::vector<u8> m(control);
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

const char* SimXmodemReceiver::EndName(SimXmodemEnd end)
{
    switch (end) {
    case SimXmodemEnd::kRunning:
        return "running";
    case SimXmodemEnd::kComplete:
        return "complete";
    case SimXmodemEnd::kReboot:
        return "reboot request";
    case SimXmodemEnd::kRestarted:
        return "restart asked for";
    case SimXmodemEnd::kAbandoned:
        return "abandoned";
    case SimXmodemEnd::kCancelled:
        return "cancelled";
    case SimXmodemEnd::kRejected:
        return "key check failed";
    case SimXmodemEnd::kProgError:
        return "programming error";
    case SimXmodemEnd::kDevError:
        return "device error";
    case SimXmodemEnd::kChecksumBad:
        return "final checksum bad";
    }
    return "?";
}

// A zero time becomes 1 ms, since a zero limit would fire on every Elapse, even one of 0 ms.
SimXmodemReceiver::SimXmodemReceiver(u32 requestMs, u32 frameGapMs, char versionDigit,
                                     u32 moduleMax)
    : requestMs_(requestMs ? requestMs : 1), frameGapMs_(frameGapMs ? frameGapMs : 1),
      moduleMax_(moduleMax), versionDigit_(versionDigit)
{
    SetFaults(SimXmodemFaults());
}

void SimXmodemReceiver::SetFaults(const SimXmodemFaults& faults)
{
    faults_ = faults;
    // The NAK fault fires nakTimes times at block nakAt. Each other fault is armed once and
    // disarmed when it fires.
    nakLeft_ = faults.nakAt ? faults.nakTimes : 0;
    timeoutArmed_ = faults.timeoutAt != 0;
    restartArmed_ = faults.restartAt != 0;
    cancelArmed_ = faults.cancelAt != 0;
    progArmed_ = faults.progErrorAt != 0;
    devArmed_ = faults.devErrorAt != 0;
    // The block number is known only from the frame's second byte on.
    dropArmed_ = faults.dropByteAt != 0 && faults.dropOffset >= 2;
}

void SimXmodemReceiver::SetRequest(const std::string& object, const std::string& type)
{
    object_ = object;
    type_ = type;
}

u8 SimXmodemReceiver::iWire(u32 index) const
{
    // In kOwn form the control block, index 0, goes out as number 1, and block i as i + 1. The u8
    // cast wraps, so index 255 is numbered 0.
    return static_cast<u8>(form_ == SimXmodemForm::kOwn ? index + 1 : index);
}

SimXmodemLoad& SimXmodemReceiver::iCurrent()
{
    // A load is recorded lazily, on its first frame or event. It takes the request given by
    // SetRequest and the next serial number.
    if (!recording_) {
        recording_ = true;
        SimXmodemLoad load;
        load.form = form_;
        load.object = object_;
        load.type = type_;
        load.serial = ++serial_;
        loads_.push_back(std::move(load));
        // Evicting from the front keeps loads_.back() as the load being recorded.
        while (loads_.size() > kSimLoadsKept)
            loads_.pop_front();
    }
    return loads_.back();
}

void SimXmodemReceiver::iFinish(SimXmodemEnd end, Phase next)
{
    iCurrent().end = end;
    recording_ = false;
    controlAccepted_ = false;
    // The next load waits for the control block in kOwn form and for block 1 in kArm form.
    nextIndex_ = form_ == SimXmodemForm::kOwn ? 0 : 1;
    phase_ = next;
    sinceRequest_ = 0;
}

void SimXmodemReceiver::Start(SimXmodemForm form, std::vector<u8>& out)
{
    // A load still in progress is closed as abandoned before the form changes.
    if (recording_)
        iFinish(SimXmodemEnd::kAbandoned, Phase::kRequest);
    form_ = form;
    phase_ = Phase::kRequest;
    controlAccepted_ = false;
    nextIndex_ = form == SimXmodemForm::kOwn ? 0 : 1;
    sinceRequest_ = 0;
    // kArm asks for the first block at once. Elapse repeats the 'C' every requestMs_ until a frame
    // arrives.
    if (form == SimXmodemForm::kArm && !faults_.silent)
        out.push_back('C');
}

void SimXmodemReceiver::Stop()
{
    if (recording_)
        iFinish(SimXmodemEnd::kAbandoned, Phase::kStopped);
    phase_ = Phase::kStopped;
}

void SimXmodemReceiver::iAnswerRequest(std::vector<u8>& out)
{
    // The answer to a request is 'A', XON, the version digit and a NAK, after which the receiver
    // hunts for SOH.
    out.push_back('A');
    out.push_back(kSimXon);
    out.push_back(static_cast<u8>(versionDigit_));
    out.push_back(kSimNak);
    phase_ = Phase::kHunt;
}

void SimXmodemReceiver::iNak(std::vector<u8>& out)
{
    out.push_back(kSimNak);
    // Each NAK is counted on the current load and sends the receiver back to hunting for SOH.
    iCurrent().naks++;
    phase_ = Phase::kHunt;
}

SimXmodemReceiver::Event SimXmodemReceiver::TakeByte(u8 byte, std::vector<u8>& out)
{
    // The silent fault makes the unit ignore every byte and send nothing.
    if (phase_ == Phase::kStopped || faults_.silent)
        return Event::kNone;
    if (phase_ == Phase::kFrame) {
        // Each byte inside a frame restarts the gap timer that Elapse counts.
        quietMs_ = 0;
        // The drop fault skips the byte at position dropOffset once, in the frame numbered for
        // block dropByteAt. That frame is then filled by the next byte that arrives, or left short
        // until the gap timer NAKs it.
        if (dropArmed_ && frame_.size() == faults_.dropOffset && nextIndex_ == faults_.dropByteAt &&
            frame_[1] == iWire(faults_.dropByteAt)) {
            dropArmed_ = false;
            return Event::kNone;
        }
        frame_.push_back(byte);
        // Frames below iFrameSize bytes keep collecting; a full frame is checked by iFrame.
        if (frame_.size() < iFrameSize())
            return Event::kNone;
        phase_ = Phase::kHunt;
        return iFrame(out);
    }
    const bool own = form_ == SimXmodemForm::kOwn;
    if (own && byte == 'A') {
        // A loader's request: a new one in the middle of a load starts over.
        if (recording_)
            iFinish(SimXmodemEnd::kAbandoned, Phase::kHunt);
        iAnswerRequest(out);
        return Event::kNone;
    }
    // In kOwn form nothing but 'A' counts until a request has been answered.
    if (own && phase_ == Phase::kRequest)
        return Event::kNone;
    if (byte == kSimSoh) {
        phase_ = Phase::kFrame;
        // An SOH starts a new frame in any phase but kStopped, including kArm's kRequest.
        frame_.assign(1, byte);
        quietMs_ = 0;
        return Event::kNone;
    }
    if (byte == kSimEot)
        return iEndOfTransfer(out);
    return Event::kNone;
}

void SimXmodemReceiver::Elapse(u32 ms, std::vector<u8>& out)
{
    if (phase_ == Phase::kStopped || faults_.silent)
        return;
    if (phase_ == Phase::kFrame) {
        quietMs_ += ms;
        if (quietMs_ >= frameGapMs_) {
            iCurrent().badFrames++;
            iNak(out);
        }
        return;
    }
    if (form_ == SimXmodemForm::kArm && phase_ == Phase::kRequest) {
        sinceRequest_ += ms;
        if (sinceRequest_ >= requestMs_) {
            sinceRequest_ = 0;
            out.push_back('C');
        }
    }
}

SimXmodemReceiver::Event SimXmodemReceiver::iEndOfTransfer(std::vector<u8>& out)
{
    // In kArm form an EOT in any phase outside a frame is ACKed and completes the load, even one
    // with no data.
    if (form_ == SimXmodemForm::kArm) {
        out.push_back(kSimAck);
        iFinish(SimXmodemEnd::kComplete, Phase::kStopped);
        return Event::kComplete;
    }
    if (phase_ == Phase::kHunt) {
        // The first EOT is confirmed with NAK before it counts.
        if (controlAccepted_) {
            out.push_back(kSimNak);
            phase_ = Phase::kSecondEot;
        }
        return Event::kNone;
    }
    // Only the second EOT gets here: in kOwn form the kRequest phase returned earlier, so the
    // phase is kSecondEot. The final check answers 'F', then 'u' for bad or 'f' and ACK for good.
    out.push_back('F');
    if (!iFinalGood()) {
        out.push_back('u');
        iFinish(SimXmodemEnd::kChecksumBad, Phase::kRequest);
        return Event::kNone;
    }
    out.push_back('f');
    out.push_back(kSimAck);
    iFinish(SimXmodemEnd::kComplete, Phase::kStopped);
    return Event::kComplete;
}

// The module is whole when it holds at least the size its configuration
// area declares (more is the next module's bytes of a whole-file load).
bool SimXmodemReceiver::iFinalGood() const
{
    if (faults_.finalBad)
        return false;
    const SimXmodemLoad& load = loads_.back();
    const std::vector<u8>& d = load.data;
    // Data that does not begin with "XCfg=" and ':' at byte 7, or that is too short to hold the
    // size, is taken as whole.
    if (d.size() < kDeclaredSizeAt + 4 || memcmp(d.data(), kConfigTag, 5) != 0 || d[7] != ':')
        return true;
    u32 declared = 0;
    // The declared size is a little-endian u32 at bytes 20..23.
    for (int i = 3; i >= 0; i--)
        declared = declared << 8 | d[kDeclaredSizeAt + i];
    // Control plus data bytes are compared with the declared size. For a declared 1000, 128
    // control bytes and 896 data bytes give 1024, which passes.
    return load.control.size() + d.size() >= declared;
}

SimXmodemReceiver::Event SimXmodemReceiver::iFrame(std::vector<u8>& out)
{
    const u8* f = frame_.data();
    const u8* data = f + 3;
    // Byte 2 must be the complement of the block number, then the CRC (big-endian at bytes
    // 131..132) or the 8-bit sum at byte 131 must match the 128 data bytes.
    bool sound = f[2] == static_cast<u8>(~f[1]);
    if (form_ == SimXmodemForm::kArm)
        sound = sound && Crc16(data, kSimXmodemBlock) == (f[131] << 8 | f[132]);
    else
        sound = sound && Sum8(data, kSimXmodemBlock) == f[131];
    SimXmodemLoad& load = iCurrent();
    if (!sound) {
        load.badFrames++;
        iNak(out);
        return Event::kNone;
    }
    load.frames++;
    const u8 wire = f[1];
    // Until the key check passes, only a frame numbered for index 0 is taken, as the control
    // block; any other frame is NAKed.
    if (form_ == SimXmodemForm::kOwn && !controlAccepted_) {
        if (wire == iWire(0))
            return iControl(data, out);
        iNak(out);
        return Event::kNone;
    }
    // A unit fallen silent hears frames of any number.
    if (faults_.silentFrom && nextIndex_ >= faults_.silentFrom)
        return Event::kNone;
    if (wire == iWire(nextIndex_)) {
        iData(data, out);
        return Event::kNone;
    }
    const u32 first = form_ == SimXmodemForm::kOwn ? 0 : 1;
    // A repeat of the previous block is ACKed again without storing it, as when the sender missed
    // the last ACK. The first block has no predecessor to repeat.
    if (nextIndex_ > first && wire == iWire(nextIndex_ - 1)) {
        load.duplicates++;
        out.push_back(kSimAck);
        return Event::kNone;
    }
    iNak(out);
    return Event::kNone;
}

SimXmodemReceiver::Event SimXmodemReceiver::iControl(const u8* data, std::vector<u8>& out)
{
    SimXmodemLoad& load = iCurrent();
    load.control.assign(data, data + kSimXmodemBlock);
    out.push_back('R');
    // A reboot tag ends the load with a reboot code instead of a key check. For example, data
    // bytes "SBC=321" and a zero give the code "123".
    if (memcmp(data, kRebootTag, 4) == 0) {
        // The code's characters come in reverse order, up to a zero byte.
        std::string code;
        for (u32 i = 4; i < kSimXmodemBlock && data[i]; i++)
            code.insert(code.begin(), static_cast<char>(data[i]));
        load.rebootCode = code;
        iFinish(SimXmodemEnd::kReboot, Phase::kStopped);
        return Event::kReboot;
    }
    // Every outcome but accept and silent sends its reply and returns to kRequest, rejected.
    // Silent answers nothing and keeps the load open, so the next control frame is checked again.
    switch (faults_.keyCheck) {
    case SimKeyCheck::kAccept:
        out.push_back('r');
        out.push_back(kSimAck);
        controlAccepted_ = true;
        // The first data block after an accepted control block is index 1.
        nextIndex_ = 1;
        return Event::kKeyPassed;
    case SimKeyCheck::kIllegal:
        out.push_back('U');
        break;
    case SimKeyCheck::kMismatch:
        out.push_back('u');
        out.insert(out.end(), faults_.mismatch, faults_.mismatch + 8);
        break;
    case SimKeyCheck::kPartMismatch:
        out.push_back('p');
        out.insert(out.end(), faults_.part, faults_.part + 4);
        break;
    case SimKeyCheck::kSilent:
        return Event::kNone;
    }
    iFinish(SimXmodemEnd::kRejected, Phase::kRequest);
    return Event::kNone;
}

void SimXmodemReceiver::iData(const u8* data, std::vector<u8>& out)
{
    SimXmodemLoad& load = iCurrent();
    // The faults are checked in this order, so if two name the same block, the earlier one fires
    // on that delivery and the next takes the resend.
    const u32 at = nextIndex_;
    // Timeout sends no reply and does not store the block. The fault is then disarmed, so the
    // resent block is taken.
    if (timeoutArmed_ && at == faults_.timeoutAt) {
        timeoutArmed_ = false;
        return;
    }
    if (nakLeft_ && at == faults_.nakAt) {
        nakLeft_--;
        iNak(out);
        return;
    }
    if (restartArmed_ && at == faults_.restartAt) {
        restartArmed_ = false;
        out.push_back(kSimXon);
        iFinish(SimXmodemEnd::kRestarted, Phase::kRequest);
        return;
    }
    // The module cap is checked before storing. With moduleMax 4096, 128 control bytes and 3968
    // data bytes, another block would make 4224, so the load is cancelled.
    const bool full = load.control.size() + load.data.size() + kSimXmodemBlock > moduleMax_;
    const bool cancel = cancelArmed_ && at == faults_.cancelAt;
    if (full || cancel) {
        if (cancel)
            cancelArmed_ = false;
        // Two CANs cancel the transfer, and the receiver then waits for a new request.
        out.push_back(kSimCan);
        out.push_back(kSimCan);
        iFinish(SimXmodemEnd::kCancelled, Phase::kRequest);
        return;
    }
    if (progArmed_ && at == faults_.progErrorAt) {
        progArmed_ = false;
        out.push_back('x');
        // The error report is 'x', bits 8..15 and 16..23 of the address, then the expected and
        // received bytes.
        out.push_back(static_cast<u8>(faults_.progErrorAddress >> 8));
        out.push_back(static_cast<u8>(faults_.progErrorAddress >> 16));
        out.push_back(faults_.progErrorExpected);
        out.push_back(faults_.progErrorReceived);
        iFinish(SimXmodemEnd::kProgError, Phase::kRequest);
        return;
    }
    if (devArmed_ && at == faults_.devErrorAt) {
        devArmed_ = false;
        out.push_back('e');
        // Each device-error word goes out in little-endian order after 'e'.
        for (u32 word : faults_.devError)
            PutU32(out, word);
        iFinish(SimXmodemEnd::kDevError, Phase::kRequest);
        return;
    }
    // Only now is the block stored and the index advanced, so a block turned away by a fault is
    // never part of the module.
    load.data.insert(load.data.end(), data, data + kSimXmodemBlock);
    nextIndex_++;
    out.push_back(kSimAck);
}
