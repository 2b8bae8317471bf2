// VokXLoad's run: the switches, the image module, the channel (a COM port,
// an FT USB device by number or serial number, or a remote COM port over
// TCP), the signatures that wake the device's boot block, the load dialogue
// (xmdialogue.h), the wait for the device's restart, the post-load AT
// commands and scripts, and the statistics line. One object holds the
// program state of one run; Main ends the process.
//
// Device output arrives through the channel's callbacks (DLE codes, text
// lines) and is shown before each status line. The dump files are closed
// once, by the clean-up that runs before the first report that ends the
// run or at the normal end; a warning only shows the device output so far.
#pragma once

#include "zconfig.h"
#include "zduplex.h"
#include "zfile.h"
#include "zstring.h"
#include "zutypes.h"

#include <vector>

constexpr u32 kXloadNotGiven = 0xFFFFFFFFu;
constexpr u32 kXloadBurstSize = 11520;
constexpr u32 kXloadDtrPasses = 33;
// The reboot wait, in clock units of 10 ms.
constexpr u32 kXloadRebootTicks = 300;

// The result of the boot block call.
enum class XloadBbk : u32 { kNoReply = 0, kDetected = 1, kChannelError = 2 };

class XloadProgram
{
public:
    XloadProgram();
    ~XloadProgram();
    XloadProgram(const XloadProgram&) = delete;
    XloadProgram& operator=(const XloadProgram&) = delete;

    [[noreturn]] void Main();

    // The steps that talk to the device before and after the load, on the
    // channel given here (tests give an in-memory one).
    void Attach(zDuplex* channel) { channel_ = channel; }
    u32 DtrSignature();
    XloadBbk BootBlockSignature(u32 passes);
    u32 WaitReboot();
    void ShowDeviceOutput(u32 lineStart);
    // The name with the default extension when it has none; an existing
    // file whose extension differs only in case is taken.
    static zString DefaultExt(const zString& name, const char* extension);

    u32 usb_ = 0; // the channel is an FT USB device
    u32 noFc_ = 0;

private:
    void ParseArgs();
    void Usage(i32 exitCode);
    void StatusLine(const zString& caption);
    void PreDelay(u32 ms);
    void OpenImage();
    void OpenChannel();
    void SetUpChannel();
    void SelectModule();
    void PreRequest();
    void PostLoad(u32 nak, u32 tmo, u32 res, u32 duration, bool loaded);
    void RunScript(const zString& command);
    void RunCommand(const zString& command);
    void ExitCleanup();

    static void OnStatusLine(const zString& caption);
    static void OnDleCode(u8 code);
    static void OnDeviceText(zString* text);
    static void OnRxDump(const u8* bytes, u32 count);
    static void OnTxDump(const u8* bytes, u32 count);
    static void OnPreReport(u32* kind);

    static XloadProgram* instance_;

    // Switch variables.
    u32 com_ = 0;
    u32 usbF_ = 0;
    zString usbSn_;
    zString rmtC_;
    u32 mod_ = 0;
    zString cfg_;
    u32 dtrSig_ = 0;
    u32 bbkSig_ = 0;
    zString type_;
    zString rxDumpName_;
    zString txDumpName_;
    u32 arm_ = 0;
    zString postInit_;
    u32 object_ = 0;
    u32 preDelay_ = 0;
    u32 xShow_ = 0;
    u32 noAck_ = 0;
    zString rbtAc_;
    zString postCmd_;
    u32 modIdx_ = 0;
    u32 prcErr_ = 0;
    u32 mgrMode_ = 0;
    zConfigEntry table_[24];

    zString imageName_;
    zFile* image_ = nullptr;
    u64 moduleStart_ = 0;
    u64 moduleSize_ = 0;
    zDuplex* channel_ = nullptr;
    bool ownChannel_ = false;
    zFile* rxDumpFile_ = nullptr;
    zFile* txDumpFile_ = nullptr;
    bool cleanedUp_ = false;

    zString dleCodes_;
    std::vector<zString> deviceLines_;
    zString pendingText_;
};
