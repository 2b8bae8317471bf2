/*
 * Simulates the unit's end of a serial line. Take, Lines and Elapse feed bytes, modem-line states
 * and time to the boot block detector, the AT interpreter or the XMODEM receiver, and iEnter
 * decides which of them listens. The parts write their answers into raw_. iFlushRaw moves raw_ to
 * out_, doubling each DLE, and must run before a DLE sequence is appended directly. iRestart emits
 * a text, then moves to a state at once or after a timed away period. home_ records where a
 * completed load returns.
 */
#include "simxmodemdevice.h"

#include <cstring>

namespace
{

// The escape byte of the unit's output.
constexpr u8 kDle = 0x10;

// Written into raw_ by iRestart before the state changes, so the text is escaped like any other
// answer.
const char kDevReboot[] = "DEV_REBOOT\r\n";
const char kLoadEnd[] = "LOAD_END\r\n";
// The reboot action code that asks for setup mode.
const char kSetupRequest[] = "SmRq";

const char* StateName(SimSerialState s)
{
    switch (s) {
    case SimSerialState::kFirmware:
        return "firmware";
    case SimSerialState::kSetup:
        return "setup mode";
    case SimSerialState::kLoader:
        return "internal device loader";
    case SimSerialState::kArmLoader:
        return "ARM boot block";
    case SimSerialState::kAway:
        return "rebooting";
    }
    return "?";
}

} // namespace

// A configured kAway start becomes kFirmware, and home_ starts from the same state. The final
// flush ships whatever the entered part wrote to raw_.
SimXmodemDevice::SimXmodemDevice(const SimXmodemConfig& config, LogFn log)
    : config_(config), log_(std::move(log)), boot_(config.bootRevision),
      at_({config.identity, config.name, config.version, config.errorCommand}),
      receiver_(config.requestMs, config.frameGapMs, config.versionDigit)
{
    receiver_.SetFaults(config.faults);
    start_ = config.start == SimSerialState::kAway ? SimSerialState::kFirmware : config.start;
    home_ = start_;
    iEnter(start_);
    iFlushRaw();
}

void SimXmodemDevice::iLog(const std::string& line)
{
    if (log_)
        log_("xmodem: " + line);
}

// Raw bytes 41 10 42 go out as 41 10 10 42.
void SimXmodemDevice::iFlushRaw()
{
    for (u8 b : raw_) {
        out_.push_back(b);
        if (b == kDle)
            out_.push_back(b);
    }
    raw_.clear();
}

std::vector<u8> SimXmodemDevice::TakeOutput()
{
    iFlushRaw();
    std::vector<u8> out;
    out.swap(out_);
    return out;
}

bool SimXmodemDevice::TakeUnplug()
{
    bool u = unplug_;
    unplug_ = false;
    return u;
}

// raw_ is flushed first so earlier answers precede the text. The text "a" followed by a DLE goes
// out as 10 58 61 10 10 10 2E.
void SimXmodemDevice::SendText(const std::string& text)
{
    iFlushRaw();
    out_.push_back(kDle);
    out_.push_back('X');
    for (char c : text) {
        out_.push_back(static_cast<u8>(c));
        if (static_cast<u8>(c) == kDle)
            out_.push_back(kDle);
    }
    out_.push_back(kDle);
    out_.push_back('.');
}

// A refused code is dropped silently, with no log.
void SimXmodemDevice::SendCode(u8 code)
{
    // These would read as data, a text start or a text end.
    if (code == kDle || code == 'X' || code == '.')
        return;
    iFlushRaw();
    out_.push_back(kDle);
    out_.push_back(code);
}

// Stored in config_ as well, so later loads use the new faults. Passing the faults to the receiver
// again rearms the faults set at a block.
void SimXmodemDevice::SetFaults(const SimXmodemFaults& faults)
{
    config_.faults = faults;
    receiver_.SetFaults(faults);
}

// Starting a loader may write its first answer to raw_.
void SimXmodemDevice::iEnter(SimSerialState state)
{
    state_ = state;
    switch (state) {
    case SimSerialState::kSetup:
        at_.Reset();
        receiver_.Stop();
        break;
    case SimSerialState::kLoader:
        receiver_.Start(SimXmodemForm::kOwn, raw_);
        break;
    case SimSerialState::kArmLoader:
        receiver_.Start(SimXmodemForm::kArm, raw_);
        break;
    case SimSerialState::kFirmware:
    case SimSerialState::kAway:
        receiver_.Stop();
        break;
    }
    iLog(std::string("now in ") + StateName(state));
}

// module_ survives only a completed load. With rebootMs 0 the move happens at once; otherwise the
// unit stays away until Elapse has used up rebootMs.
void SimXmodemDevice::iRestart(const char* text, SimSerialState to, bool keepModule)
{
    raw_.insert(raw_.end(), text, text + strlen(text));
    if (!keepModule)
        module_ = 0;
    if (config_.rebootMs == 0) {
        iEnter(to);
        return;
    }
    iEnter(SimSerialState::kAway);
    afterReboot_ = to;
    awayLeft_ = config_.rebootMs;
}

// A kAway target becomes kFirmware.
void SimXmodemDevice::Reboot(SimSerialState to)
{
    iRestart(kDevReboot, to == SimSerialState::kAway ? SimSerialState::kFirmware : to, false);
    iFlushRaw();
}

// With bootSilent set, a call is neither counted nor answered. lines is true for the DTR signature
// and false for a byte-burst call.
void SimXmodemDevice::iCall(bool lines)
{
    if (config_.bootSilent)
        return;
    if (lines)
        dtrSignatures_++;
    else
        calls_++;
    // Only a byte-burst call unplugs. The restart texts nothing and leads to setup mode.
    if (config_.callUnplugs && !lines) {
        iLog("boot block call: the unit drops off the bus");
        unplug_ = true;
        iRestart("", SimSerialState::kSetup, false);
        return;
    }
    iLog(lines ? "DTR signature answered" : "boot block call answered");
    if (lines)
        SimBootBlock::AppendDtrAck(raw_);
    else
        boot_.AppendCallReply(raw_);
    // The request is cleared, so this load reaches neither the object nor the type of an earlier
    // ATL. The unit enters the ARM loader only if it started there, and the own loader otherwise.
    receiver_.SetRequest("", "");
    home_ = start_;
    iEnter(start_ == SimSerialState::kArmLoader ? SimSerialState::kArmLoader
                                                : SimSerialState::kLoader);
}

void SimXmodemDevice::iReceiverEvent(SimXmodemReceiver::Event event)
{
    // A load's end is logged once, keyed by its serial. This also catches loads ended by a timeout
    // through Elapse.
    const std::deque<SimXmodemLoad>& loads = receiver_.Loads();
    if (!loads.empty() && loads.back().end != SimXmodemEnd::kRunning &&
        loads.back().serial != loggedSerial_) {
        const SimXmodemLoad& l = loads.back();
        loggedSerial_ = l.serial;
        iLog(std::string("load ") + SimXmodemReceiver::EndName(l.end) + ", " +
             std::to_string(l.control.size() + l.data.size()) + " bytes, " +
             std::to_string(l.naks) + " NAK");
    }
    switch (event) {
    case SimXmodemReceiver::Event::kNone:
        break;
    case SimXmodemReceiver::Event::kKeyPassed:
        if (!config_.loadText.empty())
            SendText(config_.loadText);
        if (config_.loadCode)
            SendCode(config_.loadCode);
        break;
    case SimXmodemReceiver::Event::kComplete:
        iRestart(kLoadEnd, home_, true);
        break;
    case SimXmodemReceiver::Event::kReboot: {
        const std::string code = loads.back().rebootCode;
        rebootCodes_.push_back(code);
        iLog("reboot with the action code \"" + code + "\"");
        iRestart(kDevReboot,
                 code == kSetupRequest ? SimSerialState::kSetup : SimSerialState::kFirmware, false);
        break;
    }
    }
}

// While a frame is in flight the boot detector's run is ended, and the byte goes only to the
// receiver, so frame data never counts as a call. Otherwise a byte that completes a call is
// consumed by it.
void SimXmodemDevice::iByte(u8 byte)
{
    if (state_ == SimSerialState::kAway)
        return;
    const bool loader = state_ == SimSerialState::kLoader || state_ == SimSerialState::kArmLoader;
    if (loader && receiver_.InFrame()) {
        boot_.EndRun();
    } else if (boot_.TakeByte(byte)) {
        iCall(false);
        return;
    }
    switch (state_) {
    case SimSerialState::kFirmware:
    case SimSerialState::kAway:
        return;
    case SimSerialState::kSetup:
        switch (at_.TakeByte(byte, raw_)) {
        case SimAtMode::Action::kNone:
            break;
        case SimAtMode::Action::kEnterLoader:
            iLog("loader asked for: object " + at_.Object() + ", type \"" + at_.Type() + "\"");
            receiver_.SetRequest(at_.Object(), at_.Type());
            home_ = SimSerialState::kSetup;
            iEnter(SimSerialState::kLoader);
            break;
        // ATX is counted, then restarts into the firmware.
        case SimAtMode::Action::kReset:
            resets_++;
            iRestart(kDevReboot, SimSerialState::kFirmware, false);
            break;
        case SimAtMode::Action::kSelectModule:
            module_ = at_.Module();
            iLog("module " + std::to_string(module_) + " selected");
            break;
        }
        return;
    case SimSerialState::kLoader:
    case SimSerialState::kArmLoader:
        iReceiverEvent(receiver_.TakeByte(byte, raw_));
        return;
    }
}

// One flush after the whole chunk keeps the answers in order.
void SimXmodemDevice::Take(const u8* bytes, u32 count)
{
    for (u32 i = 0; i < count; i++)
        iByte(bytes[i]);
    iFlushRaw();
}

void SimXmodemDevice::Lines(u8 lines)
{
    if (state_ == SimSerialState::kAway)
        return;
    switch (boot_.TakeLines(lines)) {
    case SimBootBlock::LineEvent::kNone:
        break;
    case SimBootBlock::LineEvent::kDtrSignature:
        iCall(true);
        break;
    case SimBootBlock::LineEvent::kDtrPulse:
        // A DTR pulse only de-selects in setup mode with a module selected, and answers OK.
        if (module_ && state_ == SimSerialState::kSetup) {
            iLog("module " + std::to_string(module_) + " de-selected");
            module_ = 0;
            const char ok[] = "\r\nOK\r\n";
            raw_.insert(raw_.end(), ok, ok + sizeof ok - 1);
        }
        break;
    }
    iFlushRaw();
}

// With rebootMs 500, Elapse(300) leaves 200, and Elapse(200) enters the next state. Boot block
// timing does not run while away, and receiver timeouts run only in a loader state.
void SimXmodemDevice::Elapse(u32 ms)
{
    if (state_ == SimSerialState::kAway) {
        if (ms < awayLeft_) {
            awayLeft_ -= ms;
            return;
        }
        iEnter(afterReboot_);
        iFlushRaw();
        return;
    }
    boot_.Elapse(ms);
    if (state_ == SimSerialState::kLoader || state_ == SimSerialState::kArmLoader) {
        receiver_.Elapse(ms, raw_);
        iReceiverEvent(SimXmodemReceiver::Event::kNone);
    }
    iFlushRaw();
}
