// XmDialogue: VokXLoad's load dialogue with the device's internal loader over
// any zDuplex: bring the device into its loader (its own start form, or the
// ARM boot block's 'C' request with /Arm), send the module's control block
// for the initialization and key check, send the body as 128-byte blocks
// with an optional window of blocks whose replies are taken later
// (/NoAck:N), end the transfer and have the device verify the image. Every
// device error, unexpected reply and fatal time-out is a fatal report; the
// device's restart request (XON) is a warning and starts again from the top.
//
// The block number starts at 1 and grows with every block the device
// accepted or that went out in the window. The control block's 'r' counts as
// its acceptance, so in the device's own start form the first data block is
// block 2; with /Arm there is no control block and it is block 1.
//
// Inside the window a reply stands for the oldest block still unanswered. A
// NAK there asks again for a block that has already been followed by others,
// which sending the current frame again cannot repair; it ends the run as a
// NAK in the final wait for those replies does. A NAK with nothing
// unanswered sends the frame again, as does a missing reply.
//
// Received zero bytes are bytes: the helpers say whether a byte came.
#pragma once

#include "zduplex.h"
#include "zfile.h"
#include "zstring.h"
#include "zutypes.h"

#include "xmodemwire.h"

struct XmOptions {
    u32 arm = 0;   // the ARM boot block's form: 'C' request, CRC-16, no control block
    u32 noAck = 0; // blocks whose reply may wait
    u32 object = 0;
    zString type;  // data type key word ("YES" when empty)
    zString rbtAc; // a reboot block instead of the image
    u32 mgrMode = 0;
    u32 prcErr = 0;
};

// Status captions: "* caption ......" (VokXLoad shows pending device output
// first).
typedef void (*XmStatusHook)(const zString& caption);
void XmPlainStatusLine(const zString& caption);

enum class XmBlockKind : u32 { kReset, kControl, kData };

constexpr u32 kXmRetransmitLimit = 100;
constexpr u32 kXmNakFlushWrites = 100;
// Frames that always wait for their reply before the window opens.
constexpr u32 kXmWindowAfterFrames = 10;
constexpr i32 kXmNone = -1;

class XmDialogue
{
public:
    // image may be null with a reboot code.
    XmDialogue(zDuplex& channel, const XmOptions& options, zFile* image, u64 moduleStart,
               u64 moduleSize);

    // The whole dialogue, restarts included.
    void Run();

    // true with the byte when one came within seconds (0: 10 s, and nothing
    // is fatal).
    bool GetByte(u32 seconds, u8& byte);
    u32 GetU32();
    // Writes one byte, ending the run on any device reply but XON.
    void PutByte(u8 byte);
    // The byte, or kXmNone when nothing came within nonzero seconds; a byte
    // outside the set is fatal.
    i32 Expect(const char* set, u32 seconds);
    i32 Expect(const u8* set, u32 setCount, u32 seconds);
    zString DeviceMsgText(u8 first);
    zString ProgErrDetail();
    zString DevErrDetail();
    // 1 done, 0 the device asked for a restart.
    u32 SendBlock(XmBlockKind kind);

    XmStatusHook statusLine = XmPlainStatusLine;

    // Counters of the run: never reset by a restart.
    u32 nakCount = 0;
    u32 tmoCount = 0;
    u32 restartCount = 0;
    // ZuClock stamps of the data transfer (0 when it never ran).
    u32 loadStart = 0;
    u32 loadEnd = 0;

    // The block sequence since the last reset.
    u32 blockNumber = 1;
    u32 pending = 0;
    u32 framesWritten = 0;

private:
    // false when the device asked for a restart.
    bool iEnterLoader();
    void iRequestLoader();
    void iReadControlBlock();
    bool iSendData();
    void iDrainWindow();
    void iEndTransfer();
    void iKeyCheck();
    [[noreturn]] void iUnexpected(const char* prefix, u8 byte);
    void iNote(char letter, u32 count);

    zDuplex& channel_;
    XmOptions options_;
    zFile* image_;
    u64 moduleStart_;
    u64 moduleSize_;
    u8 data_[kXmDataSize];
    u8 frame_[kXmFrameMax];
};
