// TKdrMainDispatcher: what the session knows of the unit's main task, and the
// handling of every class-11 message from it. It keeps the unit's state
// (ports, valid slots, indicator patterns, the master-card failure count) and
// posts GUI commands; what it needs of the session (sending to the unit,
// asking for the settings, the master image save, the GUI commands) goes
// through its host.
#pragma once

#include "kdrmain.h"
#include "tguicmdposter.h"
#include "zureportgate.h"
#include "zstring.h"
#include "zutypes.h"

#include <atomic>

class TKdrMainHost
{
public:
    virtual ~TKdrMainHost() = default;
    // One Xfc_KdrM request to the main task, without waiting.
    virtual void KdrMainPost(u16 function, u32 argument, const void* data, u32 count) = 0;
    virtual void RequestLoadSettings() = 0;
    // One Kd_ImageData message of the master image save; its blocks are
    // within the received length.
    virtual void OnImageData(u32 argument, const u8* data, u32 length) = 0;
    // Where the dispatcher's GUI commands go.
    virtual TGuiCmdPoster& GuiPoster() = 0;
};

class TKdrMainDispatcher
{
public:
    explicit TKdrMainDispatcher(TKdrMainHost* host) : host_(host) {}

    // A new connection attempt: the unit is unknown until it identifies
    // itself; everything the last unit left is cleared.
    void NewConnection();
    // One message of the main task, after its send number was checked.
    void OnKdrMainMessage(u32 function, u32 argument, const u8* data, u32 length);

    // Posters.
    void GuiEnableUpgrade(u32 flag);
    void ShowDeviceInfo(const u8* block);
    void GuiButtonState();
    void GuiValidSlots();
    void GuiSlotText(u32 argument, const zString& text);
    void GuiPageText(u32 argument, const zString& text);
    void GuiPercent(u32 percent);
    void GuiTemperatures(const u8* data);
    void OnMasterCard(u32 argument, const u8* data);
    void ShowConfiguration(const u8* data);

    // The session's view of the unit. Words other threads read are atomic.
    std::atomic<u32> KdIdReceived{0};
    u32 KdIdBlock[KD_ID_WORDS] = {};
    u32 ConfigBlock[KD_CONFIG_WORDS] = {};
    std::atomic<u32> FirmwareMajor{0};
    std::atomic<u32> FirmwareMinor{0};
    std::atomic<u32> NumSlaves{0};
    std::atomic<u32> CardsPerModule{0};
    std::atomic<u64> ValidSlotMask{0};
    u32 ButtonStateWord = 0;
    i32 FailCount = -1; // -1: not counting
    std::atomic<u32> ImageSaveArmed{0};
    std::atomic<u64> ImageEnd{~u64(0)};
    TPortIndicators PortIndicators;

private:
    // The warnings about what the unit sends: of a flood of one kind the
    // first is shown and the count of the rest goes to the global log. A
    // message too short, and one before the identification, is a kind per
    // function.
    static constexpr u32 kUnitFunctions = Kd_ImageData + 1;
    enum KdWarning : u32 {
        KD_WARN_UNDEFINED,
        KD_WARN_PROTOCOL,
        KD_WARN_NUM_SLAVES,
        KD_WARN_COLOR_PORT,
        KD_WARN_SLOT_PORT,
        KD_WARN_PERCENT,
        KD_WARN_IMAGE_SIZE,
        KD_WARN_SHORT,                                      // + function
        KD_WARN_BEFORE_ID = KD_WARN_SHORT + kUnitFunctions, // + function
        KD_WARNINGS = KD_WARN_BEFORE_ID + kUnitFunctions,
    };

    void iOnId(const u8* data);
    void iLogText(const zString& text);
    void iShowError(const char* text);
    bool iBeforeId(u32 function, const char* format, u32 argument);
    TGuiCmdPoster& iGui() { return host_->GuiPoster(); }
    void iWarn(u32 kind, const zString& text);
    void iLogRepeats(bool all);

    TKdrMainHost* host_;
    ZuReportGate warnings_[KD_WARNINGS];
};
