// zDuplex: the abstract two-way byte channel in front of the COM port, the
// FTDI USB bridge and the TCP tunnel. The base holds what does not depend on
// the device: the time-out modes, the error record, the line reader, the DLE
// filter, the byte filters and hooks, and the AT-command dialogue.
//
// Time-out modes of Read, Write, ReadLn and WaitFor:
//   0 defaultTmo, 1 the given ms: a shortfall is an error (code 21);
//   2 shortTmo,   3 the given ms: a shortfall is not an error.
// A time of 0 is a poll: one look at the device, no waiting.
#pragma once

#include "zstring.h"
#include "zutypes.h"

#include <cstdint>

class zDuplex;

// What one look at the device came to (zDuplex::iDeviceRead).
enum class zDeviceRead : u32 {
    kData,   // the bytes counted were placed (none is fine)
    kFailed, // an error was recorded; the read ends with 0
    kEnded,  // nothing more can come (the link is gone); the bytes counted were placed
};

typedef u32 (*ZuByteFilter)(zDuplex* channel, u8* byte);
typedef void (*ZuDumpHook)(const u8* bytes, u32 count);
typedef void (*ZuDeviceTextHook)(zString* text);
typedef void (*ZuDleCodeHook)(u8 code);

constexpr u32 ZU_LINE_BUF = 1024;
// Code of a time-out shortfall (the Windows "device not ready").
constexpr u32 ZU_DUPLEX_TIMEOUT = 21;
// Code of an "ERROR" reply recorded by WaitFor on a quiet channel (the
// Windows "device does not recognise the command").
constexpr u32 ZU_DUPLEX_ERROR_REPLY = 22;
// Longest text WaitFor collects (replies, earlier lines).
constexpr u32 ZU_COLLECT_LIMIT = 1024;

constexpr u8 ZU_DLE = 0x10;

class zDuplex
{
public:
    zDuplex();
    virtual ~zDuplex();

    // The device operations, in slot order; the base reports an abstract call.
    virtual u32 Read(void* buffer, u32 count, u32 mode, u32 ms);
    virtual u32 Write(const void* bytes, u32 count, u32 mode, u32 ms);
    virtual zString GetDeviceName();
    virtual zString GetErrorName(u32 code);
    virtual u32 SetFc(u32 mode);
    virtual u32 GetModemStatus();
    virtual u32 DropDtr(u32 action);
    virtual u32 DropRts(u32 action);
    virtual u32 DropBreak(u32 action);
    virtual u32 Close();

    u32 GetErrorCode() const { return errCode; }

    // 1: line holds one complete line without its terminator. 0: a time-out
    // without error (line holds the part so far, kept for the next call), a
    // closed link, or a recorded error in quiet mode.
    u32 ReadLn(zString& line, u32 mode, u32 ms);
    // Up to count bytes still waiting in the line buffer.
    u32 ReadSaved(void* buffer, u32 count);
    // rxFilter over received bytes; what does not fit capacity is spilled.
    u32 FilterRxStream(u8* buffer, u32 received, u32 capacity);
    // Discards pending input; the number of bytes discarded.
    u32 DropInput(u32 resetDle, u32 ms);
    // Removes DLE sequences in place; the count of data bytes left.
    u32 FilterDleCodes(u8* buffer, u32 count);
    // Sends an AT command line and waits for its echo.
    void Command(zString command);
    // flags: bit 0 print unexpected replies, bit 1 prefix match, bit 2 print
    // every line.
    u32 WaitFor(zString expected, u32 flags, u32 mode, u32 ms);
    // 0 an AT-command device answered; 1 to 6 why not.
    u32 DetectModem(u32 ms);

    // Receive state of the line reader.
    u32 lineFill = 0;
    u32 linePos = 0;
    u32 lineEndedCr = 0;
    zString savedLine;
    u8 lineBuf[ZU_LINE_BUF + 1];

    // Device handle (a descriptor, an FT handle, a socket) and whether it is
    // open: descriptor 0 is a valid handle.
    uintptr_t handle = 0;
    u32 handleOpen = 0;

    zData rxFilterCopy;
    zData txFilterOut;
    zData rxSpill;
    u32 rxSpillCount = 0;

    u32 fcMode = 2;   // bit 0 XON/XOFF, bit 1 RTS/CTS
    u32 lineMode = 0; // line settings word (zSio)
    u32 quiet = 0;    // 1: errors are recorded, not fatal
    u32 defaultTmo = 5000;
    u32 shortTmo = 100;
    u32 sliceTmo = 10;
    zData pushBack;
    zString activity;
    u32 linkClosed = 0; // 1 the peer closed the link; other non-zero: no link
    u32 closed = 0;

    ZuByteFilter rxFilter = nullptr;
    ZuByteFilter txFilter = nullptr;
    ZuDumpHook rxDump = nullptr;
    ZuDumpHook txDump = nullptr;

    u32 errCode = 0;
    zString errText;

    u32 traceOn = 0;
    u32 slowCommand = 0;
    zString lastReply;
    zString unexpectedReplies;
    u32 dtrPulse = 1;
    u32 lineDleCodes = 0;
    zString dleCodes;
    u32 DleState = 0;
    zString deviceText;
    u8 commandSuffix = 0;
    u32 commandSuffixCount = 0;
    ZuDeviceTextHook onDeviceText = nullptr;
    ZuDleCodeHook onDleCode = nullptr;

protected:
    // Wrong validity word: the run-time error naming op.
    void iCheck(const char* op, u32 address) const;
    void iSetOp(const char* op) { opName_ = op; }
    // The time a mode allows.
    u32 iModeTime(u32 mode, u32 ms) const;
    // Modes in which a shortfall is an error.
    static bool iStrictMode(u32 mode) { return mode == 0 || mode == 1; }
    // True when no error is recorded yet (the first error wins).
    bool iNoError() const { return errCode == 0 && errText.GetLen() == 0; }
    // Runs txFilter over bytes into txFilterOut.
    void iFilterTx(const u8* bytes, u32 count);
    // What a Write sends: txFilter's output (and its length in *count) when
    // a filter is set, else the caller's bytes.
    const u8* iTxBytes(const void* bytes, u32* count);

    // The Read every device shares: spilled filter output first, then the
    // line buffer, then the device in slices of sliceTmo until count bytes
    // are there or the mode's time is up; each block goes to rxDump and the
    // DLE filter, the result through rxFilter (unless rxFilterApplies_ is
    // off). A strict mode that ends short sets *shortfall (and the last error
    // to the time-out code); the device reports it in its own words.
    u32 iReadLoop(void* buffer, u32 count, u32 mode, u32 ms, bool* shortfall);
    // One look at the device: wait at most `wait` ms for bytes (0: take only
    // what is there), place at most room of them and count them in *got.
    virtual zDeviceRead iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got);

    bool rxFilterApplies_ = true;

    const char* opName_;

private:
    void iFlushDeviceText();
    u32 iReadLnFail(const zString& text);

    u32 magic_;
};
