// The simulated unit's end of a byte line to a firmware loader: the firmware
// that only hears boot block calls, the boot block, the AT-command
// interpreter of setup mode and the two loaders, and the moves between them:
//   a boot block call (a burst of the call byte, or the DTR signature):
//       the reply, then the boot block's loader (the ARM one for a unit that
//       starts in it); from any state but a frame in flight or a reboot;
//   ATL in setup mode: the internal device loader;
//   a reboot control block: "DEV_REBOOT\r\n", then setup mode for the code
//       "SmRq", the firmware for any other;
//   a completed load: "LOAD_END\r\n", then setup mode when the load was
//       asked for there, else the state the unit started in;
//   ATX: "DEV_REBOOT\r\n", then the firmware.
// A failed load leaves the loader waiting for the next request. Everything
// the unit sends is DLE-escaped (a 0x10 goes as two), and its text lines and
// codes go as DLE sequences, as the loaders' channels expect.
//
// No I/O and no clock: the owner feeds bytes, line states and elapsed time,
// and takes the bytes to send. One thread at a time.
#pragma once

#include "simatmode.h"
#include "simbootblock.h"
#include "simxmodemconfig.h"
#include "simxmodemreceiver.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

class SimXmodemDevice
{
public:
    typedef std::function<void(const std::string& line)> LogFn;

    explicit SimXmodemDevice(const SimXmodemConfig& config, LogFn log = nullptr);

    // Bytes from the host.
    void Take(const u8* bytes, u32 count);
    // The modem lines the host set (kSimLine... bits).
    void Lines(u8 lines);
    void Elapse(u32 ms);
    // The bytes to send, taken.
    std::vector<u8> TakeOutput();
    // True once after a call that drops the unit off the USB bus.
    bool TakeUnplug();

    // Drives: a device text line and a code, sent as DLE sequences; a reboot
    // into a state.
    void SendText(const std::string& text);
    void SendCode(u8 code);
    void Reboot(SimSerialState to);
    void SetFaults(const SimXmodemFaults& faults);

    SimSerialState State() const { return state_; }
    // Load attempts, the last one possibly still running.
    const std::deque<SimXmodemLoad>& Loads() const { return receiver_.Loads(); }
    const std::deque<std::string>& AtCommands() const { return at_.Commands(); }
    const std::vector<std::string>& RebootCodes() const { return rebootCodes_; }
    u32 Calls() const { return calls_; }
    u32 DtrSignatures() const { return dtrSignatures_; }
    u32 Resets() const { return resets_; }
    // The module ATTA selected (0: none).
    u32 SelectedModule() const { return module_; }

private:
    void iByte(u8 byte);
    void iCall(bool lines);
    void iEnter(SimSerialState state);
    // Sends text, then the unit restarts into `to` (after the reboot time).
    void iRestart(const char* text, SimSerialState to, bool keepModule);
    void iReceiverEvent(SimXmodemReceiver::Event event);
    void iFlushRaw();
    void iLog(const std::string& line);

    SimXmodemConfig config_;
    LogFn log_;
    SimBootBlock boot_;
    SimAtMode at_;
    SimXmodemReceiver receiver_;
    SimSerialState state_ = SimSerialState::kFirmware;
    SimSerialState afterReboot_ = SimSerialState::kFirmware;
    u32 awayLeft_ = 0;
    SimSerialState start_ = SimSerialState::kFirmware;
    // Where a completed load returns to.
    SimSerialState home_ = SimSerialState::kFirmware;
    u32 loggedSerial_ = 0;
    u32 module_ = 0;
    bool unplug_ = false;
    std::vector<u8> raw_; // what the parts answered, not escaped yet
    std::vector<u8> out_;
    std::vector<std::string> rebootCodes_;
    u32 calls_ = 0, dtrSignatures_ = 0, resets_ = 0;
};
