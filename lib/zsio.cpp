/*
 * Opens and drives a serial COM port as a zDuplex channel. Open turns the port number into a
 * device path, opens it, and hands the baud code to iCommonOpen. iCommonOpen clears the queues,
 * applies the line settings built by LineSettings (retrying while the driver refuses), reads the
 * port properties, and raises DTR and RTS. Read, Write and the modem-line calls all get the
 * descriptor through iFd. Every failure goes through iError, which keeps only the first error,
 * closes the port, and ends the process unless quiet is set. Close lowers DTR before it gives the
 * descriptor back.
 */
#include "zsio.h"

#include "osclock.h"
#include "oserror.h"
#include "zformat.h"
#include "zucaller.h"
#include "zureport.h"

#include <cstring>

namespace
{

// Baud codes are the rate in hundreds, except code 1, which stands for 110 baud.
const u32 baudCodes[] = {1, 3, 6, 12, 24, 48, 96, 192, 384, 576, 1152};

// Example: code 96 gives 9600 and code 1 gives 110. An unlisted code such as 100 returns false and
// leaves *baud as it was.
bool baudOfCode(u32 code, u32* baud)
{
    for (u32 c : baudCodes)
        if (c == code) {
            *baud = code == 1 ? 110 : code * 100;
            return true;
        }
    return false;
}

} // namespace

// The magic word lets each public method detect use of an object that was never built or has
// already been destroyed.
zSio::zSio() : magic_(ZU_MAGIC_ALIVE)
{
    opName_ = "zSio constructor";
    defaultTmo = 5000;
    shortTmo = 100;
    sliceTmo = 30;
}

// The op name is set after the magic check so that Close's own errors are reported with this
// method's name. The magic word is set to dead last, so any later call through a stale pointer is
// caught.
zSio::~zSio()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::~zSio", ZuCallerAddress());
    iSetOp("zSio::~zSio");
    Close();
    magic_ = ZU_MAGIC_DEAD;
}

// Baud code 0 is accepted and gives baud 0. Example: lineMode 0x1B has bits 0-1 equal to 3 (7 data
// bits), bit 2 clear (1 stop bit), and bits 3 and 4 set (even parity), which gives 7E1.
bool zSio::LineSettings(u32 baudCode, u32 lineMode, u32 fcMode, OsSerialLine* line)
{
    u32 baud = 0;
    if (baudCode != 0 && !baudOfCode(baudCode, &baud))
        return false;
    static const u32 dataBits[4] = {8, 5, 6, 7};
    line->baud = baud;
    line->dataBits = dataBits[lineMode & 3];
    line->stopBits = (lineMode & 4) ? 2 : 1;
    if (lineMode & 8)
        line->parity = (lineMode & 0x10) ? OS_PARITY_EVEN : OS_PARITY_ODD;
    else
        line->parity = OS_PARITY_NONE;
    // Only bit 1 of fcMode, CTS flow, is taken here; XON output is always off at set-up.
    line->ctsFlow = (fcMode & 2) != 0;
    line->xonOut = false;
    return true;
}

void zSio::iError(const char* op, u32 code)
{
    // 0xFFFFFFFF is the default argument, so plain calls report the OS error that was just raised.
    if (code == 0xFFFFFFFFu)
        code = OsGetLastError();
    // Only the first error is kept. Errors that follow, such as those raised by the Close below,
    // do not overwrite the cause.
    if (iNoError()) {
        errCode = code;
        zString sys;
        ZuSysErrText(sys, code);
        zSprintf(errText, "Could not %s COM%u. -- %S", op, portNumber, sys);
    }
    // Close marks the port closed before it does any further I/O, so when that I/O fails and lands
    // back here, the nested Close returns at once.
    if (handleOpen)
        Close();
    if (!quiet)
        ZuFatal(errText);
}

bool zSio::iFd(const char* op, int* fd)
{
    // A closed port's descriptor number may belong to another file by now.
    if (!handleOpen) {
        // Setting a last error first makes iError's default code describe the closed handle.
        OsSetLastError(OS_ERROR_INVALID_HANDLE);
        iError(op);
        return false;
    }
    *fd = static_cast<int>(handle);
    return true;
}

u32 zSio::Open(u32 n, u32 parameter)
{
    iSetOp("zSio::Open(n)");
    portNumber = n;
    // The high half of parameter is the line settings word. Example: 0x001B0060 gives lineMode
    // 0x1B and baud code 0x60 (96, meaning 9600).
    lineMode = parameter >> 16;
    // Bit 7 of the settings word turns flow control off. Otherwise CTS flow (fcMode bit 1) is
    // used.
    fcMode = (lineMode & 0x80) ? 0 : 2;
    char path[1024];
    int fd = -1;
    // When no path can be built for n, fd stays -1 and the error comes from the last OS error.
    if (OsComPortPath(n, path, sizeof path))
        fd = OsSerialOpen(path);
    if (fd < 0) {
        iError("open");
        return 0;
    }
    handle = static_cast<uintptr_t>(fd);
    handleOpen = 1;
    return iCommonOpen(parameter & 0xFFFF);
}

u32 zSio::iCommonOpen(u32 baudCode)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::iCommonOpen", ZuCallerAddress());
    iSetOp("zSio::iCommonOpen");
    rxFilter = nullptr;
    txFilter = nullptr;
    // A zero slice would make waiting reads return at once, so the slice is at least 1.
    if (sliceTmo == 0)
        sliceTmo = 1;
    // Reads start out as waiting reads, with interval 0 and the slice as their constant.
    timeouts = {0, sliceTmo, sliceTmo};
    int fd;
    if (!iFd("clear error of the", &fd))
        return 0;
    if (!OsSerialQueues(fd, &portStatus)) {
        iError("clear error of the");
        return 0;
    }
    // The port's queues are the kernel's; what can fail is reading and
    // writing the settings, which are retried as a busy driver may refuse.
    for (u32 attempt = 1;; attempt++) {
        const char* failed = nullptr;
        if (!OsSerialGetState(fd, &dcb)) {
            failed = "get state of the";
        } else {
            OsSerialLine line;
            // An invalid baud code is reported as an internal error, not as a port error.
            if (!LineSettings(baudCode, lineMode, fcMode, &line))
                ZuInternalF("Baud %u. is invalid, allowed are 1, 3, 6, 12, 24, 48, 96, 192, 384, "
                            "576, 1152",
                            baudCode);
            OsSerialApplyLine(&dcb, line);
            if (!OsSerialSetState(fd, &dcb))
                failed = "set state of the";
        }
        if (!failed)
            break;
        // Ten attempts in all. Between attempts the queues are cleared again, and that result is
        // ignored.
        if (attempt == 10) {
            iError(failed);
            return 0;
        }
        OsSerialQueues(fd, &portStatus);
    }
    if (!OsSerialProperties(fd, &portProps)) {
        iError("get properties of the");
        return 0;
    }
    if (!OsSerialQueues(fd, &portStatus)) {
        iError("clear error in the");
        return 0;
    }
    if (!OsSerialSetLine(fd, OS_LINE_DTR, true)) {
        iError("initially set DTR in the");
        return 0;
    }
    if (!OsSerialSetLine(fd, OS_LINE_RTS, true)) {
        iError("initially set RTS in the");
        return 0;
    }
    return 1;
}

u32 zSio::Read(void* buffer, u32 count, u32 mode, u32 ms)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::Read", ZuCallerAddress());
    iSetOp("zSio::Read");
    bool shortfall;
    // shortfall is set when the loop returns fewer bytes than the mode required. The bytes
    // received are returned even then, in quiet mode.
    u32 got = iReadLoop(buffer, count, mode, ms, &shortfall);
    if (shortfall)
        iError("(user timeout) read from the", ZU_DUPLEX_TIMEOUT);
    return got;
}

zDeviceRead zSio::iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got)
{
    int fd;
    if (!iFd("read from the", &fd))
        return zDeviceRead::kFailed;
    // The port's time-outs are rewritten only when the kind of wait changes.
    if (wait == 0 && timeouts.interval != 0xFFFFFFFFu) {
        timeouts.interval = 0xFFFFFFFFu;
        timeouts.readConstant = 0;
    } else if (wait != 0 && timeouts.interval != 0) {
        timeouts.interval = 0;
        timeouts.readConstant = sliceTmo;
    }
    // A non-waiting read passes 0 so that it returns at once with whatever is buffered.
    u32 w = timeouts.interval == 0xFFFFFFFFu ? 0 : timeouts.readConstant;
    i32 k = OsSerialRead(fd, bytes, room, w);
    if (k < 0) {
        iError("read from the");
        return zDeviceRead::kFailed;
    }
    *got = static_cast<u32>(k);
    // kData is returned even when k is 0, that is, when the slice ran out with no bytes.
    return zDeviceRead::kData;
}

u32 zSio::Write(const void* bytes, u32 count, u32 mode, u32 ms)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::Write", ZuCallerAddress());
    iSetOp("zSio::Write");
    u32 t = iModeTime(mode, ms);
    // The transmit filter may replace the bytes and change count, so all checks below use the
    // filtered count.
    const u8* out = iTxBytes(bytes, &count);
    timeouts.writeConstant = t;
    int fd;
    if (!iFd("write to the", &fd))
        return 0;
    i32 k = OsSerialWrite(fd, out, count, t);
    if (k < 0) {
        iError("write to the");
        return 0;
    }
    u32 written = static_cast<u32>(k);
    // The dump sees only the bytes that actually went out.
    if (txDump)
        txDump(out, written);
    if (written == count)
        return count;
    if (iStrictMode(mode)) {
        // The last error is set as well, so a caller reading the OS error sees the time-out too.
        OsSetLastError(ZU_DUPLEX_TIMEOUT);
        iError("(user timeout) write to the", ZU_DUPLEX_TIMEOUT);
    }
    return written;
}

zString zSio::GetDeviceName()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::GetDeviceName", ZuCallerAddress());
    iSetOp("zSio::GetDeviceName");
    zString name;
    // The name is built from portNumber alone and is given even when the port is closed.
    zSprintf(name, "COM%u", portNumber);
    return name;
}

zString zSio::GetErrorName(u32 code)
{
    zString text;
    ZuSysErrText(text, code);
    return text;
}

u32 zSio::SetFc(u32 mode)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::SetFc", ZuCallerAddress());
    iSetOp("zSio::SetFc");
    fcMode = mode;
    // The settings are changed in dcb before the descriptor is checked. On a closed port they are
    // kept and 0 is returned.
    OsSerialApplyFlow(&dcb, (mode & 2) != 0, (mode & 1) != 0);
    int fd;
    if (!iFd("set (FC) state of the", &fd))
        return 0;
    if (!OsSerialSetState(fd, &dcb)) {
        iError("set (FC) state of the");
        return 0;
    }
    return 1;
}

u32 zSio::GetModemStatus()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::GetModemStatus", ZuCallerAddress());
    iSetOp("zSio::GetModemStatus");
    int fd;
    if (!iFd("get Comm Modem status of the", &fd))
        return 0xFFFFFFFFu;
    u32 status = 0;
    if (!OsSerialModemStatus(fd, &status)) {
        iError("get Comm Modem status of the");
        return 0xFFFFFFFFu;
    }
    return status;
}

u32 zSio::iDrop(const char* op, OsModemLine line, u32 action, const char* clearText,
                const char* setText)
{
    iSetOp(op);
    int fd;
    // Action 0 clears the line, 1 sets it, and 2 pulses it (clear, wait 100, then set). Any other
    // action does nothing and returns 1.
    if (action == 0 || action == 2) {
        if (!iFd(clearText, &fd))
            return 0;
        if (!OsSerialSetLine(fd, line, false)) {
            iError(clearText);
            return 0;
        }
        if (action == 2)
            OsSleep(100);
    }
    if (action == 1 || action == 2) {
        if (!iFd(setText, &fd))
            return 0;
        if (!OsSerialSetLine(fd, line, true)) {
            iError(setText);
            return 0;
        }
    }
    return 1;
}

u32 zSio::DropDtr(u32 action)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::DropDtr", ZuCallerAddress());
    return iDrop("zSio::DropDtr", OS_LINE_DTR, action, "clear DTR in the", "set DTR in the");
}

u32 zSio::DropRts(u32 action)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::DropRts", ZuCallerAddress());
    return iDrop("zSio::DropRts", OS_LINE_RTS, action, "clear RTS in the", "set RTS in the");
}

u32 zSio::DropBreak(u32 action)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::DropBreak", ZuCallerAddress());
    return iDrop("zSio::DropBreak", OS_LINE_BREAK, action, "clear BREAK in the",
                 "set BREAK in the");
}

u32 zSio::Close()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zSio::Close", ZuCallerAddress());
    iSetOp("zSio::Close");
    // A second Close, or a Close on a port that never opened, returns 1 without doing anything.
    if (!handleOpen || closed)
        return 1;
    closed = 1;
    // DropDtr sets its own op name, so the name is set back afterwards for the errors below.
    DropDtr(0);
    iSetOp("zSio::Close");
    int fd = static_cast<int>(handle);
    // The descriptor is given back on every path; a failure is reported after.
    bool cleared = OsSerialQueues(fd, &portStatus);
    // The clearing error code is saved before the close, because the close may overwrite the last
    // OS error. A failure to clear is reported ahead of a failure to close.
    u32 clearCode = cleared ? 0 : OsGetLastError();
    bool closedOk = OsSerialClose(fd);
    handleOpen = 0;
    handle = 0;
    if (!cleared) {
        iError("clear", clearCode);
        return 0;
    }
    if (!closedOk) {
        iError("close");
        return 0;
    }
    return 1;
}
