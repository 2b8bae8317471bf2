/*
 * Runs the load dialogue with the device's boot block over a duplex channel. Run loops through
 * entering the loader, taking the first module block (or a reboot block built from the reboot
 * text), sending it as the control block unless ARM mode is on, sending the rest of the module as
 * data blocks and ending the transfer; a false result from entering the loader, the control block
 * or the data blocks starts the loop again. SendBlock frames data_ into frame_ and handles each
 * reply, and with a no-ACK window it leaves blocks unanswered, counted in pending, for
 * iDrainWindow to collect. The block number, the counters and the load clock times are state
 * shared by these steps, and any error reply or fatal timeout ends the run through ZuFatal.
 */
#include "xmdialogue.h"

#include "loaderprogress.h"
#include "xcfgimage.h"
#include "zconsoletext.h"
#include "zduplexat.h"
#include "zformat.h"
#include "zucontext.h"
#include "zureport.h"

#include "osclock.h"

#include <cstring>

namespace
{

constexpr u32 kStatusWidth = 52;
constexpr u32 kPollMs = 100;
constexpr u32 kDefaultByteSeconds = 10;
constexpr u32 kPutByteTries = 50;
constexpr u32 kReplySeconds = 40;
constexpr u32 kArmRequestSeconds = 3;
constexpr u32 kKeyCheckSeconds = 15;
constexpr u32 kMsgReadMs = 2000;
constexpr u32 kQuietPasses = 3;

// What a data block's reply may be.
const u8 kDataReplies[] = {kXmReplyProgError, kXmReplyDevError, kXmAck, kXmNak, kXmXon};

} // namespace

// The caption and a space are padded with dots to 52 columns, so the results that follow line up.
void XmPlainStatusLine(const zString& caption)
{
    zPrintf("* %S ", zPadStr(caption + " ", kStatusWidth, '.'));
}

XmDialogue::XmDialogue(zDuplex& channel, const XmOptions& options, zFile* image, u64 moduleStart,
                       u64 moduleSize)
    : channel_(channel), options_(options), image_(image), moduleStart_(moduleStart),
      moduleSize_(moduleSize)
{
    memset(data_, 0, sizeof data_);
    memset(frame_, 0, sizeof frame_);
}

bool XmDialogue::GetByte(u32 seconds, u8& byte)
{
    // A zero wait means the default of 10 seconds, which is 10 * 1000 / 100 = 100 polls; a
    // 40-second wait gives 400 polls of 100 ms.
    const u32 polls = (seconds ? seconds : kDefaultByteSeconds) * 1000 / kPollMs;
    for (u32 i = 0; i < polls; ++i) {
        if (channel_.Read(&byte, 1, 3, kPollMs) == 1)
            return true;
    }
    // Only the default wait is fatal; callers that pass their own timeout get false and decide
    // what to do.
    if (seconds == 0)
        ZuFatal("Timeout to receive byte from the device");
    return false;
}

u32 XmDialogue::GetU32()
{
    // Bytes arrive lowest first: 01 02 03 04 give 0x04030201. Each byte uses the fatal default
    // wait.
    u32 value = 0;
    for (u32 i = 0; i < 4; ++i) {
        u8 b = 0;
        GetByte(0, b);
        value |= static_cast<u32>(b) << (8 * i);
    }
    return value;
}

zString XmDialogue::DeviceMsgText(u8 first)
{
    u8 rest[kXmMsgReadMax];
    // Collects up to 2 seconds of what follows the unexpected byte, so any device message is shown
    // with the error.
    u32 n = channel_.Read(rest, sizeof rest, 3, kMsgReadMs);
    return XmMsgText(first, rest, n);
}

[[noreturn]] void XmDialogue::iUnexpected(const char* prefix, u8 byte)
{
    ZuFatal(prefix + XmCharText(byte) + DeviceMsgText(byte));
}

void XmDialogue::PutByte(u8 byte)
{
    // Before each write attempt, any waiting reply is taken without delay; X_On is ignored, and
    // any other byte ends the run. At most 50 writes of 100 ms are tried.
    for (u32 i = 0; i < kPutByteTries; ++i) {
        u8 reply = 0;
        if (channel_.Read(&reply, 1, 3, 0) == 1 && reply != kXmXon) {
            if (reply == kXmReplyProgError)
                ZuFatal("Data programing error: " + ProgErrDetail());
            if (reply == kXmReplyDevError)
                ZuFatal("Device error:\r\n" + DevErrDetail());
            iUnexpected("Unexpected device reply: ", reply);
        }
        if (channel_.Write(&byte, 1, 3, kPollMs) == 1)
            return;
    }
    ZuFatal("Timeout to transmit data to device");
}

i32 XmDialogue::Expect(const char* set, u32 seconds)
{
    return Expect(reinterpret_cast<const u8*>(set), static_cast<u32>(strlen(set)), seconds);
}

// Returns the received byte if it is in the set, or kXmNone when a non-zero wait runs out. Any
// other byte ends the run.
i32 XmDialogue::Expect(const u8* set, u32 setCount, u32 seconds)
{
    u8 b = 0;
    if (!GetByte(seconds, b))
        return kXmNone;
    if (memchr(set, b, setCount))
        return b;
    ZuFatal(XmExpectedText(set, setCount, b) + DeviceMsgText(b));
}

zString XmDialogue::ProgErrDetail()
{
    static const char kEcho[] = "LHER";
    u8 bytes[kXmProgErrBytes];
    zPutStdOutChr('?');
    // One echo letter is printed per detail byte as it arrives.
    for (u32 i = 0; i < kXmProgErrBytes; ++i) {
        GetByte(0, bytes[i]);
        zPutStdOutChr(kEcho[i]);
    }
    return XmProgErrText(bytes);
}

zString XmDialogue::DevErrDetail()
{
    static const char kEcho[] = "ADTCS";
    u32 words[kXmDevErrWords];
    zPutStdOutChr('?');
    for (u32 i = 0; i < kXmDevErrWords; ++i) {
        words[i] = GetU32();
        zPutStdOutChr(kEcho[i]);
    }
    return XmDevErrText(words);
}

void XmDialogue::iNote(char letter, u32 count)
{
    zString note;
    zSprintf(note, "(%c%u)", letter, count);
    zPrintf("%S", note);
    // The backspaces let the next output overwrite the note: "(N3)" has four characters, so four
    // backspaces.
    for (u32 i = 0; i < note.GetLen(); ++i)
        zPutStdOutChr('\b');
}

void XmDialogue::iKeyCheck()
{
    for (;;) {
        // Replies outside these four characters already end the run inside Expect, so the last
        // branch handles the remaining accepted reply.
        i32 r = Expect("rUup", kKeyCheckSeconds);
        if (r == kXmNone) {
            // A device still checking: the watchdog bounds the wait.
            zPrintf("Done.\r\n");
            continue;
        }
        if (r == kXmReplyKeyOk) {
            zPrintf("Done.\r\n");
            return;
        }
        if (r == kXmReplyIllegal)
            ZuFatal("Image file has illegal format for this device or purpose");
        if (r == kXmReplyMismatch) {
            static const char kEcho[] = "VLERvler";
            u8 bytes[kXmMismatchBytes];
            zPutStdOutChr('?');
            for (u32 i = 0; i < kXmMismatchBytes; ++i) {
                GetByte(0, bytes[i]);
                zPutStdOutChr(kEcho[i]);
            }
            // Nine backspaces erase the '?' and its eight echo letters before "Failed!".
            zPrintf("\b\b\b\b\b\b\b\b\bFailed!  \r\n");
            ZuFatal(XmMismatchText(bytes));
        }
        static const char kEcho[] = "VLvl";
        u8 bytes[kXmPartBytes];
        zPutStdOutChr('?');
        for (u32 i = 0; i < kXmPartBytes; ++i) {
            GetByte(0, bytes[i]);
            zPutStdOutChr(kEcho[i]);
        }
        // Five backspaces erase the '?' and its four echo letters.
        zPrintf("\b\b\b\b\bFailed!  \r\n");
        ZuFatal(XmPartText(bytes));
    }
}

u32 XmDialogue::SendBlock(XmBlockKind kind)
{
    // The reset case only clears the block number and counters, so that a restarted load begins
    // again at block 1.
    if (kind == XmBlockKind::kReset) {
        blockNumber = 1;
        pending = 0;
        framesWritten = 0;
        return 0;
    }
    const u32 length = XmBuildFrame(frame_, static_cast<u8>(blockNumber), data_, options_.arm != 0);
    const bool data = kind == XmBlockKind::kData;
    // A NAK or a timeout resends the same frame; after kXmRetransmitLimit attempts the run ends.
    for (u32 attempt = 0; attempt < kXmRetransmitLimit; ++attempt) {
        // Replies of windowed blocks are waiting in the input: keep them.
        if (!(data && pending > 0))
            channel_.DropInput(0, 0);
        channel_.Write(frame_, length, 0, 0);
        ++framesWritten;
        // The control block is answered with 'R'; the key check follows unless a reboot text is
        // given. The block number still wraps at 256, so 255 is followed by 0.
        if (!data) {
            zPrintf("Done.\r\n");
            Expect("R", 0);
            if (options_.rbtAc.GetLen() != 0)
                return 1;
            statusLine("Initialization & key check");
            iKeyCheck();
            blockNumber = (blockNumber + 1) & 0xFF;
            return 1;
        }
        // Once more than kXmWindowAfterFrames frames have been written, up to noAck blocks go out
        // without waiting. With noAck at 0, every block waits for its reply.
        if (pending < options_.noAck && framesWritten > kXmWindowAfterFrames) {
            blockNumber = (blockNumber + 1) & 0xFF;
            ++pending;
            return 1;
        }
        i32 r = Expect(kDataReplies, sizeof kDataReplies, kReplySeconds);
        if (r == kXmAck) {
            blockNumber = (blockNumber + 1) & 0xFF;
            return 1;
        }
        // Returning 0 makes Run start again from entering the loader.
        if (r == kXmXon) {
            ZuWarning("Device requests loading re-start");
            ++restartCount;
            OsSleep(500);
            channel_.DropInput(0, 100);
            return 0;
        }
        if (r == kXmReplyProgError)
            ZuFatal("Data programing error: " + ProgErrDetail());
        if (r == kXmReplyDevError)
            ZuFatal("Device error:\r\n" + DevErrDetail());
        if (r == kXmNak) {
            // The reply is for the oldest unanswered block, not this one.
            if (pending > 0)
                ZuFatal("Delayed ACK: NAK instead");
            ++nakCount;
            iNote('N', nakCount);
            // After a NAK, "!!" is written kXmNakFlushWrites times before the loop resends the
            // frame.
            for (u32 i = 0; i < kXmNakFlushWrites; ++i)
                channel_.Write("!!", 2, 0, 0);
        } else {
            // This branch is reached only on kXmNone, after the 40-second reply wait.
            zPrintf("<TMO>");
            ++tmoCount;
            iNote('T', tmoCount);
        }
    }
    zString text;
    ZuFatal(zSprintf(text, "Re-transmit limit: > %u. times of block send", kXmRetransmitLimit));
}

// "Not detected" completes the status line already printed by iEnterLoader. With object 2 and no
// type, the command is ATL2=YES.
void XmDialogue::iRequestLoader()
{
    zPrintf("Not detected.\r\n");
    statusLine("Initializing device");
    InitModem(channel_, 0);
    zPrintf("Done.\r\n");
    statusLine("Requesting internal device loader");
    zString command;
    zSprintf(command, "ATL%u=%S", options_.object,
             options_.type.GetLen() ? options_.type : zString("YES"));
    channel_.Command(command);
    channel_.WaitFor("READY=", 2, 0, 0);
    OsSleep(300);
    zPrintf("Done.\r\n");
}

bool XmDialogue::iEnterLoader()
{
    statusLine("Removing extra data from the device");
    u32 total = 0;
    // Input is drained until three passes in a row bring nothing; any data resets that count to 0.
    for (u32 quiet = 0; quiet < kQuietPasses;) {
        OsSleep(100);
        u32 n = channel_.DropInput(1, 100);
        if (n == 0) {
            ++quiet;
            continue;
        }
        quiet = 0;
        total += n;
        // The five backspaces keep the running total in one place on the line.
        zPrintf("%5u\b\b\b\b\b", total);
        OsSleep(300);
    }
    zPrintf("Done.\r\n");

    statusLine("Waiting for internal device loader request");
    channel_.DropInput(0, 100);
    // In ARM mode, the CRC request returns at once, while the other accepted reply goes on to wait
    // for X_On. Otherwise the acknowledge byte is sent and 'A' must come back.
    if (options_.arm) {
        i32 r = Expect("AC", kArmRequestSeconds);
        if (r == kXmNone)
            ZuFatal("No 'C' request from the ARM boot block");
        if (r == kXmReplyArmCrc)
            return true;
    } else {
        PutByte(kXmReplyArmAck);
        Expect("A", 0);
    }
    zPrintf("A:");
    OsSleep(100);

    u8 b = 0;
    // If no byte arrives, the internal loader is requested, and false makes Run enter the loader
    // again.
    if (channel_.Read(&b, 1, 2, 0) != 1) {
        iRequestLoader();
        return false;
    }
    if (b != kXmXon)
        ZuFatal("Expected X_On, received " + zByteHex(b) + "h");
    // The version digit is printed, and then a NAK must follow.
    i32 digit = Expect("0123456789", 0);
    zPrintf("Ver=%c, ", static_cast<char>(digit));
    const u8 nak = kXmNak;
    Expect(&nak, 1, 0);
    return true;
}

void XmDialogue::iReadControlBlock()
{
    // With a reboot text, data_ holds the reboot block instead of image data, and the image is not
    // read.
    if (options_.rbtAc.GetLen() != 0) {
        XmRebootBlock(data_, options_.rbtAc);
        return;
    }
    statusLine("Checking source file");
    XCfgCheckSize(moduleSize_);
    image_->Seek(moduleStart_);
    // The first kXmDataSize bytes of the module form the control block, so a shorter module ends
    // the run.
    if (moduleSize_ < kXmDataSize || image_->Read(data_, kXmDataSize) != kXmDataSize)
        ZuFatal("Empty source file");
    zPrintf("Done.\r\n");
}

bool XmDialogue::iSendData()
{
    statusLine("Loading main code");
    LoaderProgress progress('L', options_.mgrMode, options_.prcErr);
    progress.Start();
    // The offset starts one block in, because that block was the control block. A short final read
    // is padded with zeros to a full block.
    for (u64 offset = kXmDataSize; offset < moduleSize_;) {
        u32 n = image_->Read(data_, kXmDataSize);
        if (n == 0)
            break;
        if (n < kXmDataSize)
            memset(data_ + n, 0, kXmDataSize - n);
        // A restart request returns false so that Run begins the load again.
        if (!SendBlock(XmBlockKind::kData))
            return false;
        offset += kXmDataSize;
        progress.Update(offset, moduleSize_);
    }
    // The replies still owed for windowed blocks are collected before the progress display ends
    // and loadEnd is taken.
    iDrainWindow();
    progress.End();
    zPrintf("Done\r\n");
    loadEnd = ZuClock();
    return true;
}

void XmDialogue::iDrainWindow()
{
    // Each pending block must get an ACK; any other reply, or a 40-second timeout, ends the run.
    for (; pending > 0; --pending) {
        i32 r = Expect(kDataReplies, sizeof kDataReplies, kReplySeconds);
        if (r == kXmAck)
            continue;
        if (r == kXmNone)
            ZuFatal("Delayed ACK timeout");
        if (r == kXmReplyProgError)
            ZuFatal("Delayed ACK programming error: " + ProgErrDetail());
        if (r == kXmReplyDevError)
            ZuFatal("Delayed ACK device error:\r\n" + DevErrDetail());
        if (r == kXmXon)
            ZuFatal("Delayed ACK loading re-start");
        ZuFatal("Delayed ACK: NAK instead");
    }
}

void XmDialogue::iEndTransfer()
{
    const u8 ack = kXmAck;
    const u8 nak = kXmNak;
    statusLine("Sending End of Transfer code");
    PutByte(kXmEot);
    // ARM needs one EOT answered by ACK. Otherwise the sequence is EOT, NAK, a second EOT, 'F',
    // the checksum result and a final ACK.
    if (options_.arm) {
        Expect(&ack, 1, 0);
        zPrintf("Done.\r\n");
        return;
    }
    Expect(&nak, 1, 0);
    PutByte(kXmEot);
    zPrintf("Done.\r\n");
    Expect("F", 0);
    statusLine("Final checksum verification");
    if (Expect("fu", 0) == kXmReplyMismatch)
        ZuFatal("ROM image was changed or corrupt");
    zPrintf("Done.\r\n");
    Expect(&ack, 1, 0);
}

void XmDialogue::Run()
{
    for (;;) {
        if (!iEnterLoader())
            continue;
        zPrintf("Received.\r\n");
        iReadControlBlock();
        // The counters are reset on every pass, so block numbering starts again after a restart.
        SendBlock(XmBlockKind::kReset);
        if (!options_.arm) {
            statusLine("Sending control block");
            if (!SendBlock(XmBlockKind::kControl))
                continue;
        }
        loadStart = ZuClock();
        // With a reboot text, only the reboot block is sent, and the data blocks and end of
        // transfer are skipped.
        if (options_.rbtAc.GetLen() != 0)
            return;
        if (!iSendData())
            continue;
        iEndTransfer();
        return;
    }
}
