/*
 * Implements the device-independent side of zDuplex: reading, line assembly, byte filtering and
 * the command dialog. The device operations come from subclasses; the base versions only report an
 * abstract call. Received bytes reach a caller through iReadLoop, which serves spilled filter
 * output first, then bytes left in the line buffer, then device slices passed through the DLE
 * filter and the rx filter. ReadLn refills the line buffer from pushBack or through Read and
 * splits it at CR or LF. WaitFor and Command build on ReadLn, and DetectModem builds on all of
 * them; errors keep the first recorded text and end the process unless quiet.
 */
#include "zduplex.h"

#include "osclock.h"
#include "oserror.h"
#include "ztext.h"
#include "zucaller.h"
#include "zucontext.h"
#include "zformat.h"
#include "zureport.h"

#include <cstring>

namespace
{

bool startsWith(const zString& text, const char* prefix)
{
    size_t n = strlen(prefix);
    // Compares raw bytes, so a prefix longer than the text never matches.
    return text.GetLen() >= n && memcmp(text.GetPtr(), prefix, n) == 0;
}

// Appends while the text is shorter than the limit, and never lets it grow
// past it: replies come from the device and may be endless.
void collect(zString& text, const zString& piece, const char* end)
{
    // The limit is checked before the append, so one piece can overshoot. DExpand then cuts the
    // text back to exactly ZU_COLLECT_LIMIT, because a smaller length only moves the length and
    // terminator.
    if (text.GetLen() >= ZU_COLLECT_LIMIT)
        return;
    text += piece;
    text += end;
    if (text.GetLen() > ZU_COLLECT_LIMIT)
        text.DExpand(ZU_COLLECT_LIMIT, 0);
}

zString bytesText(const u8* bytes, u32 count)
{
    zData d;
    // DExpand sizes the buffer first so that memcpy has room; a count of 0 yields an empty string.
    d.DExpand(count, 0);
    if (count)
        memcpy(d.Data(), bytes, count);
    return zString(d);
}

void appendBytes(zString& text, const u8* bytes, u32 count)
{
    if (!count)
        return;
    u32 at = text.GetLen();
    // The zero fill is overwritten at once; only the resize matters.
    text.DExpand(at + count, 0);
    memcpy(text.Data() + at, bytes, count);
}

// Zero bytes would end the line buffer's text early; only they are dropped.
u32 dropZeros(u8* bytes, u32 count)
{
    // Compacts in place: the bytes A, 0, B become A, B, and the function returns 2.
    u32 w = 0;
    for (u32 r = 0; r < count; r++)
        if (bytes[r] != 0)
            bytes[w++] = bytes[r];
    return w;
}

} // namespace

// activity is the text that ReadLn's error messages use to describe the current work; WaitFor
// replaces it while it reads.
zDuplex::zDuplex() : activity("ReadLn"), opName_("zDuplex constructor"), magic_(ZU_MAGIC_ALIVE)
{
    lineBuf[0] = 0;
}

zDuplex::~zDuplex()
{
    iCheck("zDuplex::~zDuplex", ZuCallerAddress());
    opName_ = "zDuplex::~zDuplex";
    magic_ = ZU_MAGIC_DEAD;
}

void zDuplex::iCheck(const char* op, u32 address) const
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized(op, address);
}

u32 zDuplex::iModeTime(u32 mode, u32 ms) const
{
    // Mode 0 selects defaultTmo, mode 2 selects shortTmo, and any other mode uses the caller's ms.
    if (mode == 0)
        return defaultTmo;
    if (mode == 2)
        return shortTmo;
    return ms;
}

u32 zDuplex::Read(void*, u32, u32, u32)
{
    ZuAbstractCall("ZuDuplex::Read");
}

zDeviceRead zDuplex::iDeviceRead(u8*, u32, u32, u32*)
{
    ZuAbstractCall("ZuDuplex::Read");
}

u32 zDuplex::iReadLoop(void* buffer, u32 count, u32 mode, u32 ms, bool* shortfall)
{
    // The helpers below record their own names; the device's stays.
    const char* op = opName_;
    *shortfall = false;
    u8* bytes = static_cast<u8*>(buffer);
    u32 t = iModeTime(mode, ms);
    // Spilled filter output is served on its own, without reading the device. It has already
    // passed the rx filter, so the early return skips that filter.
    if (rxSpillCount) {
        u32 n = rxSpillCount < count ? rxSpillCount : count;
        memcpy(bytes, rxSpill.Data(), n);
        rxSpill.Delete(0, n);
        rxSpillCount -= n;
        return n;
    }
    // Bytes already in the line buffer come next, so mixing ReadLn and Read loses nothing.
    u32 got = ReadSaved(bytes, count);
    iSetOp(op);
    if (got < count) {
        zDeviceRead step;
        do {
            u32 k = 0;
            // Each slice waits sliceTmo while time remains. With a total of 0 the do loop still
            // polls once with a wait of 0.
            step = iDeviceRead(bytes + got, count - got, t ? sliceTmo : 0, &k);
            iSetOp(op);
            if (step == zDeviceRead::kFailed)
                return 0;
            // A device that reports more bytes than it had room for is clamped to the room.
            if (k > count - got)
                k = count - got;
            // rxDump sees the raw bytes, before any DLE codes are removed.
            if (rxDump)
                rxDump(bytes + got, k);
            if (k && (onDeviceText || onDleCode))
                k = FilterDleCodes(bytes + got, k);
            iSetOp(op);
            got += k;
            // The total shrinks by one slice per pass: 1000 with sliceTmo 100 allows at most ten
            // passes. There are fewer when the count is reached or the device ends the stream.
            t = t < sliceTmo ? 0 : t - sliceTmo;
        } while (got < count && t != 0 && step != zDeviceRead::kEnded);
        // A link the peer closed ends the read with what came; ReadLn tells.
        if (got < count && iStrictMode(mode) && linkClosed != 1) {
            // The last error agrees with the record, whatever the device.
            OsSetLastError(ZU_DUPLEX_TIMEOUT);
            *shortfall = true;
        }
    }
    // The rx filter runs over the whole result, saved line bytes included. It may return fewer
    // bytes than it received, spilling the rest.
    if (rxFilter && rxFilterApplies_) {
        got = FilterRxStream(bytes, got, count);
        iSetOp(op);
    }
    return got;
}

u32 zDuplex::Write(const void*, u32, u32, u32)
{
    ZuAbstractCall("ZuDuplex::Write");
}

zString zDuplex::GetDeviceName()
{
    ZuAbstractCall("ZuDuplex::GetDeviceName");
}

zString zDuplex::GetErrorName(u32)
{
    ZuAbstractCall("ZuDuplex::GetErrorName");
}

u32 zDuplex::SetFc(u32)
{
    ZuAbstractCall("ZuDuplex::SetFc");
}

u32 zDuplex::GetModemStatus()
{
    ZuAbstractCall("ZuDuplex::GetModemStatus");
}

u32 zDuplex::DropDtr(u32)
{
    ZuAbstractCall("ZuDuplex::DropDtr");
}

u32 zDuplex::DropRts(u32)
{
    ZuAbstractCall("ZuDuplex::DropRts");
}

u32 zDuplex::DropBreak(u32)
{
    ZuAbstractCall("ZuDuplex::DropBreak");
}

u32 zDuplex::Close()
{
    ZuAbstractCall("ZuDuplex::Close");
}

u32 zDuplex::iReadLnFail(const zString& text)
{
    // Only the first error is recorded. A later failure still ends the process, with that first
    // text, unless quiet is set.
    if (iNoError()) {
        errText = text;
        errCode = ZU_DUPLEX_TIMEOUT;
    }
    if (!quiet)
        ZuFatal(errText);
    return 0;
}

u32 zDuplex::ReadLn(zString& line, u32 mode, u32 ms)
{
    iCheck("zDuplex::ReadLn", ZuCallerAddress());
    iSetOp("zDuplex::ReadLn");
    u32 t = iModeTime(mode, ms);
    // A partial line saved by a call that timed out in non-strict mode is continued, not lost.
    if (savedLine.GetLen())
        line = savedLine;
    else
        line = "";
    for (;;) {
        if (linePos < lineFill) {
            // A LF right after a line that ended in CR belongs to that CRLF and is skipped, even
            // when it arrives in a later buffer.
            if (lineBuf[linePos] == '\n' && lineEndedCr)
                linePos++;
            lineEndedCr = 0;
            u8* start = lineBuf + linePos;
            u32 rest = lineFill - linePos;
            // The first CR in the buffered bytes ends the line; a LF ends it only when no CR is
            // buffered.
            u8* end = static_cast<u8*>(memchr(start, '\r', rest));
            if (!end)
                end = static_cast<u8*>(memchr(start, '\n', rest));
            if (end) {
                lineEndedCr = *end == '\r';
                appendBytes(line, start, static_cast<u32>(end - start));
                linePos = static_cast<u32>(end - lineBuf) + 1;
                savedLine = "";
                return 1;
            }
            // No line end yet: the bytes join the line, and the buffer is refilled.
            appendBytes(line, start, rest);
            linePos = lineFill;
        }
        // The time check comes before every refill, so t is at least sliceTmo at the subtraction
        // below. Any nonzero linkClosed stops the loop even with time left.
        if (t < sliceTmo || linkClosed != 0) {
            if (linkClosed == 1) {
                // The partial line is saved so that a later call can still return it.
                savedLine = line;
                return iReadLnFail("Link was closed while (ReadLn) " + activity);
            }
            if (!iStrictMode(mode)) {
                savedLine = line;
                return 0;
            }
            return iReadLnFail("User timeout to ReadLn zDuplex data while " + activity);
        }
        u32 n;
        lineFill = linePos = 0;
        // Pushed-back bytes are used before the device and cost no time.
        if (pushBack.Length()) {
            n = pushBack.Length() < ZU_LINE_BUF ? pushBack.Length() : ZU_LINE_BUF;
            memcpy(lineBuf, pushBack.Data(), n);
            pushBack.Delete(0, n);
        } else {
            // Reads in mode 3 for one slice; the total time is tracked here, not in Read.
            n = Read(lineBuf, ZU_LINE_BUF, 3, sliceTmo);
            t -= sliceTmo;
            // Any recorded error text stops the line, whether this read or an earlier one recorded
            // it.
            if (errText.GetLen()) {
                lineBuf[0] = 0;
                if (!quiet)
                    ZuFatal(errText);
                return 0;
            }
        }
        // Zero bytes are removed so that the buffer can be ended with one.
        n = dropZeros(lineBuf, n);
        lineFill = n;
        lineBuf[n] = 0;
    }
}

u32 zDuplex::ReadSaved(void* buffer, u32 count)
{
    iCheck("zDuplex::ReadSaved", ZuCallerAddress());
    iSetOp("zDuplex::ReadSaved");
    // Hands out the buffered bytes as they are, without splitting them at line ends.
    if (linePos >= lineFill)
        return 0;
    if (lineBuf[linePos] == '\n' && lineEndedCr)
        linePos++;
    lineEndedCr = 0;
    u32 n = lineFill - linePos;
    if (n > count)
        n = count;
    if (n)
        memcpy(buffer, lineBuf + linePos, n);
    linePos += n;
    return n;
}

u32 zDuplex::FilterRxStream(u8* buffer, u32 received, u32 capacity)
{
    iCheck("zDuplex::FilterRxStream", ZuCallerAddress());
    iSetOp("zDuplex::FilterRxStream");
    if (!rxFilter)
        return received;
    // The input is copied because the output is written into the same buffer, and one input byte
    // can yield several output bytes. Without the copy, output would overwrite input not yet read.
    rxFilterCopy.DExpand(received, 0);
    if (received)
        memcpy(rxFilterCopy.Data(), buffer, received);
    u32 out = 0;
    // Bytes still spilled come first, so nothing new may overtake them.
    bool spilling = rxSpillCount != 0;
    for (u32 i = 0; i < received; i++) {
        u8 b = rxFilterCopy.Data()[i];
        // The filter returns how many bytes the input yields, and 0 drops it. For each byte after
        // the first, it is called again with b, and the new b is taken.
        u32 n = rxFilter(this, &b);
        for (u32 k = 0; k < n; k++) {
            if (k)
                rxFilter(this, &b);
            // Once one byte has spilled, every later one spills too, which keeps the order. With
            // room for 4 and 6 outputs, 2 go to rxSpill and are served by the next read.
            if (!spilling && out < capacity)
                buffer[out++] = b;
            else {
                spilling = true;
                rxSpill += b;
            }
        }
    }
    // rxSpillCount counts the whole spill, earlier leftovers included.
    rxSpillCount = rxSpill.Length();
    return out;
}

void zDuplex::iFilterTx(const u8* bytes, u32 count)
{
    // txFilterOut is reused, so the pointer that iTxBytes returns is valid only until the next
    // filtered write.
    txFilterOut.Clear();
    for (u32 i = 0; i < count; i++) {
        u8 b = bytes[i];
        u32 n = txFilter(this, &b);
        for (u32 k = 0; k < n; k++) {
            if (k)
                txFilter(this, &b);
            txFilterOut += b;
        }
    }
}

const u8* zDuplex::iTxBytes(const void* bytes, u32* count)
{
    // Without a tx filter, the caller's bytes and count pass through unchanged.
    if (!txFilter)
        return static_cast<const u8*>(bytes);
    iFilterTx(static_cast<const u8*>(bytes), *count);
    *count = txFilterOut.Length();
    return txFilterOut.Data();
}

u32 zDuplex::DropInput(u32 resetDle, u32 ms)
{
    iCheck("zDuplex::DropInput", ZuCallerAddress());
    iSetOp("zDuplex::DropInput");
    // The line buffer is discarded too; pushBack is left as it is.
    lineFill = linePos = 0;
    lineBuf[0] = 0;
    u8 scratch[1000];
    u32 total = 0;
    // A device that never falls silent must not hold the caller for ever.
    u32 start = ZuClock();
    // The limit in ZuClock ticks: defaultTmo 5000 and ms 100 give 5100 / 10 + 1 = 511.
    u64 limit = (static_cast<u64>(defaultTmo) + ms) / 10 + 1;
    for (;;) {
        // Each pass polls with no wait, then waits once for ms. The loop ends after a pass that
        // brings nothing or when the limit has passed.
        u32 n = Read(scratch, sizeof scratch, 3, 0);
        if (!n)
            n = Read(scratch, sizeof scratch, 3, ms);
        if (!n)
            break;
        total += n;
        if (ZuClock() - start > limit)
            break;
    }
    // Only resetDle 1 resets the DLE decoder; device text collected so far is dropped without
    // being delivered.
    if (resetDle == 1) {
        DleState = 0;
        deviceText = "";
    }
    return total;
}

void zDuplex::iFlushDeviceText()
{
    // The text is cleared even when no handler is set, so it never carries over past a flush.
    if (onDeviceText && deviceText.GetLen())
        onDeviceText(&deviceText);
    deviceText = "";
}

u32 zDuplex::FilterDleCodes(u8* buffer, u32 count)
{
    iCheck("zDuplex::FilterDleCodes", ZuCallerAddress());
    iSetOp("zDuplex::FilterDleCodes");
    u32 r = 0;
    // In state 0, a buffer without a DLE is returned untouched. Otherwise the scan starts at the
    // first DLE, and the bytes before it stay in place.
    if (DleState == 0) {
        const u8* first = static_cast<const u8*>(memchr(buffer, ZU_DLE, count));
        if (!first)
            return count;
        r = static_cast<u32>(first - buffer);
    }
    u32 w = r;
    for (; r < count; r++) {
        u8 b = buffer[r];
        // DleState lives in the object, so a sequence split across reads is decoded across calls.
        // Trace: a, DLE, X, h, i, DLE, '.', b leaves "ab" in the buffer and hands "hi" to
        // onDeviceText.
        switch (DleState) {
        case 0:
            if (b == ZU_DLE)
                DleState = 1;
            else
                buffer[w++] = b;
            break;
        case 1:
            DleState = 0;
            // After a DLE: a second DLE is a literal DLE, X starts device text, '.' flushes device
            // text, and any other byte goes to onDleCode.
            if (b == ZU_DLE)
                buffer[w++] = ZU_DLE;
            else if (b == 'X')
                DleState = 2;
            else if (b == '.')
                iFlushDeviceText();
            else if (onDleCode)
                onDleCode(b);
            break;
        case 2:
            if (b == ZU_DLE) {
                DleState = 3;
                break;
            }
            // Device text is collected rather than written to the output, and it is flushed at 128
            // bytes or at a line end.
            deviceText += static_cast<char>(b);
            if (deviceText.GetLen() >= 128 || b == '\n')
                iFlushDeviceText();
            break;
        case 3:
            // Inside device text: DLE DLE adds a DLE to the text, DLE X flushes and stays in text,
            // and DLE '.' flushes and returns to data. Other codes go to onDleCode and stay in
            // text.
            DleState = 2;
            if (b == ZU_DLE) {
                deviceText += static_cast<char>(ZU_DLE);
                if (deviceText.GetLen() >= 128)
                    iFlushDeviceText();
            } else if (b == 'X') {
                iFlushDeviceText();
            } else if (b == '.') {
                iFlushDeviceText();
                DleState = 0;
            } else if (onDleCode) {
                onDleCode(b);
            }
            break;
        default:
            ZuInternalF("FilterDleCodes - Unexpected DleState = %u.", DleState);
        }
    }
    return w;
}

void zDuplex::Command(zString command)
{
    iCheck("zDuplex::Command", ZuCallerAddress());
    iSetOp("zDuplex::Command");
    if (traceOn)
        zPrintf("zDuplex::Command==>\"%S<Cr>\"\r\n", command);
    u32 len = command.GetLen();
    const u8* text = command.Data();
    // With slowCommand, the first three bytes go one at a time with a pause after each, and the
    // rest go at once.
    if (!slowCommand) {
        Write(text, len, 0, 0);
    } else {
        u32 first = len < 3 ? len : 3;
        for (u32 i = 0; i < first; i++) {
            Write(text + i, 1, 0, 0);
            OsSleep(20);
        }
        if (len > 3)
            Write(text + 3, len - 3, 0, 0);
    }
    // The command ends with a CR, then commandSuffixCount copies of commandSuffix.
    Write("\r", 1, 0, 0);
    for (u32 i = 0; i < commandSuffixCount; i++)
        Write(&commandSuffix, 1, 0, 0);
    iSetOp("zDuplex::Command");
    // The device's echo of the command is awaited as an exact line, with the default time, and
    // mismatches are printed (flag 1).
    WaitFor(command, 1, 0, 0);
}

u32 zDuplex::WaitFor(zString expected, u32 flags, u32 mode, u32 ms)
{
    iCheck("zDuplex::WaitFor", ZuCallerAddress());
    iSetOp("zDuplex::WaitFor");
    lastReply = "";
    unexpectedReplies = "";
    if (traceOn)
        zPrintf("zDuplex::WaitFor \"%S\" ... ", expected);
    zString replies;
    zString earlier;
    zString line;
    // Each line gets the mode's time, as a quiet device needs; a device that
    // keeps talking without the awaited line gets ten times that in all.
    u32 perLine = iModeTime(mode, ms);
    // Elapsed ticks are multiplied by ten before comparing against this limit. Once it is passed,
    // each ReadLn gets 0, so only lines already buffered are still checked before the wait fails.
    u64 limit = 10ull * perLine;
    u32 start = ZuClock();
    // Modes 1 and 3 both make iModeTime use the t passed in, so the per-line time is set here.
    u32 lineMode = iStrictMode(mode) ? 1 : 3;
    for (;;) {
        u64 elapsed = static_cast<u64>(ZuClock() - start) * 10;
        u32 t = elapsed >= limit ? 0 : perLine;
        // ReadLn's error text names the awaited line and the replies collected so far.
        activity = "WaitFor \"" + expected + "\", received \"" + replies + "\"";
        u32 got = ReadLn(line, lineMode, t);
        activity = "ReadLn";
        if (!got)
            return 0;
        if (traceOn)
            zPrintf("<==\"%S\" ... ", line);
        if (lineDleCodes == 1) {
            u32 p;
            // Each DLE and the byte after it move to dleCodes; a DLE at the very end of the line
            // is dropped alone. The search restarts at the front after each removal.
            while ((p = line.PosCh(ZU_DLE)) != 0xFFFFFFFFu) {
                if (p + 1 < line.GetLen()) {
                    dleCodes += line[p + 1];
                    line.Delete(p, 2);
                } else {
                    line.Delete(p, 1);
                }
            }
        }
        bool match;
        // With flag 2, a non-blank line matches when it starts with expected; otherwise the whole
        // line must equal it.
        if (flags & 2) {
            zString trimmed;
            zTrim(trimmed, line);
            match = trimmed.GetLen() != 0 && startsWith(line, expected.GetPtr());
        } else {
            match = line == expected;
        }
        if (flags & 4)
            zPrintf("WF> %S\r\n", line);
        if (match) {
            if (traceOn)
                zPrintf("Ok\r\n");
            lastReply = line;
            return 1;
        }
        // Empty lines and lines starting with MSG= are not counted as unexpected replies.
        if (line.GetLen() && !startsWith(line, "MSG=")) {
            if (flags & 1)
                zPrintf("* zDuplex::WaitFor expected \"%S\", received \"%S\"\r\n", expected, line);
            collect(replies, line, "<Cr><Lf>");
            collect(unexpectedReplies, line, "\r\n");
        }
        // An ERROR line ends the wait, and the error text includes the lines received before it.
        if (startsWith(line, "ERROR")) {
            zString text = "ERROR reply from the device: " + earlier + line;
            if (!quiet)
                ZuFatal(text);
            if (iNoError()) {
                errCode = ZU_DUPLEX_ERROR_REPLY;
                errText = text;
            }
            lastReply = line;
            return 0;
        }
        collect(earlier, line, "\r\n");
    }
}

u32 zDuplex::DetectModem(u32 ms)
{
    iCheck("zDuplex::DetectModem", ZuCallerAddress());
    iSetOp("zDuplex::DetectModem");
    lastReply = "";
    // Flow control is switched off, and with dtrPulse 1 a DTR pulse is sent, before the probe
    // starts.
    SetFc(0);
    if (dtrPulse == 1)
        DropDtr(2);
    OsSleep(10);
    Write("\rA\r", 3, 0, 0);
    // Drains the input for a tenth of ms before probing.
    DropInput(0, ms / 10);

    u8 probe[ZU_LINE_BUF];
    u32 got = 0;
    bool echo = false;
    // Up to 100 rounds each send one A and read for ms / 100. A run of ten or more A at the end of
    // what came back counts as an echo. Once probe is full, no more is read.
    for (u32 round = 0; round < 100 && !echo; round++) {
        Write("A", 1, 0, 0);
        if (got < sizeof probe)
            got += Read(probe + got, sizeof probe - got, 3, ms / 100);
        u32 run = 0;
        while (run < got && probe[got - 1 - run] == 'A')
            run++;
        echo = run >= 10;
    }
    // Results: 1 nothing came back; 2 no run of ten A, with lastReply holding the bytes; 3 no line
    // after T; 4 a non-empty second line; 5 no OK; 6 an ATI2 reply without "*** "; 0 success.
    if (!got)
        return 1;
    if (!echo) {
        lastReply = bytesText(probe, got);
        return 2;
    }

    DropInput(0, 100);
    // T and CR follow the A bytes already sent. Three lines are then read: a non-empty one, an
    // empty one, then OK.
    Write("T\r", 2, 0, 0);
    zString line;
    ReadLn(line, 3, ms);
    if (!line.GetLen())
        return 3;
    ReadLn(line, 3, ms);
    if (line.GetLen()) {
        lastReply = bytesText(probe, got);
        return 4;
    }
    ReadLn(line, 3, ms);
    if (line != "OK") {
        lastReply = line;
        return 5;
    }

    // Flow control mode 2 is set for the ATI2 query, and one blank line before its reply is
    // skipped.
    SetFc(2);
    Command("ATI2");
    ReadLn(line, 0, 0);
    if (!line.GetLen())
        ReadLn(line, 0, 0);
    if (!startsWith(line, "*** ")) {
        lastReply = line;
        return 6;
    }
    WaitFor("OK", 0, 0, 0);
    return 0;
}
