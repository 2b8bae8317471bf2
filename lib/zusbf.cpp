/*
 * zUsbF is a zDuplex channel to an FTDI USB bridge. Its FT entry points are resolved by name from
 * a library it loads in its own constructor. Open calls FT_Open or FT_OpenEx, then sets flow
 * control, baud rate, timeouts, transfer sizes, DTR and RTS. Read hands its work to iReadLoop,
 * while iDeviceRead is the override that fetches a batch of bytes from the driver. Every driver
 * failure goes through iError, which keeps the first error text, closes the device and ends the
 * process unless quiet is set. Close lowers DTR and closes the handle once; the destructor then
 * unloads the library.
 */
#include "zusbf.h"

#include "osclock.h"
#include "oserror.h"
#include "osmodule.h"
#include "osprocess.h"
#include "zformat.h"
#include "zucaller.h"
#include "zucontext.h"
#include "zuheap.h"
#include "zureport.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

const char* const LIBRARY_FILE = "libVokFtdi.so";
const char* const LIBRARY_ENV = "KDR_FTDI_LIBRARY";

// The library by absolute path: never one the loader would search for.
zString libraryPath()
{
    // A set, non-empty variable wins; it is made absolute when OsFullPathName succeeds and used as
    // given otherwise.
    const char* env = getenv(LIBRARY_ENV);
    if (env && *env) {
        char full[4096];
        if (OsFullPathName(env, full, sizeof full))
            return zString(full);
        return zString(env);
    }
    zString path;
    if (zuContext)
        path = zuContext->programDir;
    path += LIBRARY_FILE;
    return path;
}

// A device text of a fixed field, which need not hold a terminator.
zString fieldText(const char* field, size_t size)
{
    zData d;
    u32 n = static_cast<u32>(strnlen(field, size));
    d.DExpand(n, 0);
    if (n)
        memcpy(d.Data(), field, n);
    return zString(d);
}

// Indexed by FT status code 0 to 18; GetErrorName formats any higher code as a number.
const char* const statusNames[] = {
    "Success",
    "Invalid handle",
    "Device was not found",
    "Device was not opened",
    "I/O error",
    "Insufficient resources",
    "Invalid parameter specified",
    "Invalid baud rate",
    "Device was not opened for erase",
    "Device was not opened for write",
    "Failed to write device",
    "Eeprom read failed",
    "Eeprom write failed",
    "Eeprom erase failed",
    "Eeprom is not present",
    "Eeprom is not programmed",
    "Invalid argument(s)",
    "Not supported",
    "Unspecified error",
};

} // namespace

// Loads and frees the library once. On a failure, the reason ends with the thread's last system
// error, for example: Could not load FTDI USB library "<path>" -- <system text>.
zString zUsbFCheckLib()
{
    zString path = libraryPath();
    void* module = OsLoadModule(path.GetPtr());
    const char* failed = nullptr;
    if (!module)
        failed = "Could not load FTDI USB library \"";
    else if (!OsFreeModule(module))
        failed = "Could not unload FTDI USB library \"";
    if (!failed)
        return zString();
    zString sys, text;
    ZuSysErrText(sys, 0xFFFFFFFFu);
    zSprintf(text, "%s%S\" -- %S", failed, path, sys);
    return text;
}

zUsbF::zUsbF() : magic_(ZU_MAGIC_ALIVE)
{
    opName_ = "zUsbF constructor";
    // The FTDI channel hands the device's bytes over as they are.
    rxFilterApplies_ = false;
    defaultTmo = 5000;
    shortTmo = 100;
    sliceTmo = 30;
    zString path = libraryPath();
    library = OsLoadModule(path.GetPtr());
    if (!library)
        ZuFatalSys("Could not load FTDI USB library \"" + path + "\"", -1);
// memcpy moves the void* into the typed function pointer p<name>, because converting an object
// pointer to a function pointer directly is only conditionally supported in C++.
#define ZU_USBF_RESOLVE(name, args)                                                                \
    {                                                                                              \
        void* symbol = iGetLfAdr(#name);                                                           \
        memcpy(&p##name, &symbol, sizeof symbol);                                                  \
    }
    // Expands once per FT entry. Since iGetLfAdr ends the process on a missing symbol, every
    // p<name> is set once the constructor finishes.
    FT_API_FUNCTIONS(ZU_USBF_RESOLVE)
#undef ZU_USBF_RESOLVE
}

zUsbF::~zUsbF()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::~zUsbF", ZuCallerAddress());
    // Close runs while the library's code is still loaded.
    iSetOp("zUsbF::~zUsbF");
    Close();
    if (library) {
        void* module = library;
        // Clearing library first makes any later Close return at once, without calling into the
        // unloaded code.
        library = nullptr;
        if (!OsFreeModule(module))
            ZuFatalSys(zString("Could not unload FTDI USB library"), -1);
    }
    // A later call on this object then fails its magic_ check and reports an uninitialized
    // reference.
    magic_ = ZU_MAGIC_DEAD;
}

void* zUsbF::iGetLfAdr(const char* name)
{
    iSetOp("zUsbF::iGetLfAdr");
    void* symbol = OsModuleSymbol(library, name);
    // The internal report carries the system's last error for the failed lookup.
    if (!symbol)
        ZuInternalSys(zString("Could not get FTDI USB procedure \"") + name + "\" address", -1);
    return symbol;
}

// Used in error texts. Examples: index 3 gives "#3.", and location 0x1234 gives "Loc=00001234h".
zString zUsbF::iDeviceText() const
{
    zString text;
    switch (DevIdType) {
    case ZU_USBF_BY_INDEX:
        zSprintf(text, "#%u.", static_cast<u32>(deviceId));
        break;
    case ZU_USBF_BY_SERIAL:
        zSprintf(text, "S/N=\"%S\"", deviceIdText);
        break;
    case ZU_USBF_BY_DESCRIPTION:
        zSprintf(text, "Dsc=\"%S\"", deviceIdText);
        break;
    case ZU_USBF_BY_LOCATION:
        zSprintf(text, "Loc=%08Xh", static_cast<u32>(deviceId));
        break;
    default:
        zSprintf(text, "??? Undefined DevIdType = %u.???", DevIdType);
        break;
    }
    return text;
}

void zUsbF::iError(const char* op, FtStatus status)
{
    // Only the first error is recorded. Later failures keep that text but still close the device
    // and end the process unless quiet. Example: "Could not open UsbF #0. -- Device was not
    // found".
    if (iNoError()) {
        errCode = status;
        zString device = iDeviceText();
        zString name = GetErrorName(status);
        zSprintf(errText, "Could not %s UsbF %S -- %S", op, device, name);
    }
    // If closing fails, Close's own iError call finds handleOpen already cleared, so it does not
    // close a second time.
    if (handleOpen)
        Close();
    if (!quiet)
        ZuFatal(errText);
}

u32 zUsbF::Open(uintptr_t id, u32 devIdType)
{
    iSetOp("zUsbF::Open(n)");
    deviceId = id;
    DevIdType = devIdType;
    deviceIdText = "";
    void* arg = reinterpret_cast<void*>(id);
    // For these two types the id is a text pointer. At most the field size of the text is copied,
    // and FT_OpenEx receives the copy.
    if ((devIdType == ZU_USBF_BY_SERIAL || devIdType == ZU_USBF_BY_DESCRIPTION) && id) {
        // Our own copy: the caller's text may not outlive the channel.
        size_t limit = devIdType == ZU_USBF_BY_SERIAL ? FT_SERIAL_SIZE : FT_DESCRIPTION_SIZE;
        deviceIdText = fieldText(reinterpret_cast<const char*>(id), limit);
        arg = deviceIdText.GetPtr();
    }
    FtHandle h = nullptr;
    FtStatus s;
    // An index goes to FT_Open as an int. Other types pass arg, a text copy or the id itself as a
    // pointer, to FT_OpenEx with the type as its flags.
    if (devIdType == ZU_USBF_BY_INDEX) {
        s = pFT_Open(static_cast<int>(id), &h);
        if (s != FT_OK) {
            iError("open", s);
            return 0;
        }
    } else {
        s = pFT_OpenEx(arg, devIdType, &h);
        if (s != FT_OK) {
            iError("open_ex", s);
            return 0;
        }
    }
    handle = reinterpret_cast<uintptr_t>(h);
    handleOpen = 1;
    // SetFc(2) selects RTS/CTS flow control. Because SetFc sets its own operation name, the next
    // line restores Open's name for later error reports.
    SetFc(2);
    iSetOp("zUsbF::Open(n)");
    if ((s = pFT_SetBaudRate(h, 921600)) != FT_OK) {
        iError("set baud rate of the", s);
        return 0;
    }
    // A zero slice is raised to 1 before it becomes both driver timeouts.
    if (sliceTmo == 0)
        sliceTmo = 1;
    readTmo = writeTmo = sliceTmo;
    if ((s = pFT_SetTimeouts(h, readTmo, writeTmo)) != FT_OK) {
        iError("set read or write timeouts of the", s);
        return 0;
    }
    // Transfer sizes of 0xF000 (61440) bytes in each direction.
    if ((s = pFT_SetUSBParameters(h, 0xF000, 0xF000)) != FT_OK) {
        iError("set read or write buffer size of the", s);
        return 0;
    }
    if ((s = pFT_SetDtr(h)) != FT_OK) {
        iError("initially set DTR of the", s);
        return 0;
    }
    if ((s = pFT_SetRts(h)) != FT_OK) {
        iError("initially set RTS of the", s);
        return 0;
    }
    return 1;
}

u32 zUsbF::Read(void* buffer, u32 count, u32 mode, u32 ms)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::Read", ZuCallerAddress());
    iSetOp("zUsbF::Read");
    bool shortfall;
    u32 got = iReadLoop(buffer, count, mode, ms, &shortfall);
    // The shortfall is reported as ZU_DUPLEX_TIMEOUT; when quiet is set, the partial count is
    // still returned.
    if (shortfall)
        iError("(user timeout) read from the", ZU_DUPLEX_TIMEOUT);
    return got;
}

zDeviceRead zUsbF::iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got)
{
    u32 k = 0;
    FtStatus s;
    // A poll reads at most the queued count, capped by room. For example, 500 queued and room 256
    // reads 256; an empty queue returns kData with 0 bytes.
    if (wait == 0) {
        // A poll asks the queue first, so an empty one costs no read.
        u32 rx = 0, tx = 0, events = 0;
        s = pFT_GetStatus(iHandle(), &rx, &tx, &events);
        if (s == FT_OK && rx)
            s = pFT_Read(iHandle(), bytes, rx < room ? rx : room, &k);
    } else {
        // The driver waits readTmo (the slice) for the bytes.
        s = pFT_Read(iHandle(), bytes, room, &k);
    }
    if (s != FT_OK) {
        iError("read from the", s);
        return zDeviceRead::kFailed;
    }
    *got = k;
    return zDeviceRead::kData;
}

u32 zUsbF::Write(const void* bytes, u32 count, u32 mode, u32 ms)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::Write", ZuCallerAddress());
    iSetOp("zUsbF::Write");
    // The driver timeouts are set again only when this call's time differs; the read timeout is
    // passed back unchanged.
    u32 t = iModeTime(mode, ms);
    FtStatus s;
    if (t != writeTmo) {
        writeTmo = t;
        if ((s = pFT_SetTimeouts(iHandle(), readTmo, writeTmo)) != FT_OK) {
            iError("set write timeouts of the", s);
            return 0;
        }
    }
    u32 written = 0;
    if ((s = pFT_Write(iHandle(), bytes, count, &written)) != FT_OK) {
        iError("write to the", s);
        return 0;
    }
    // The count is clamped so txDump and the caller never see more bytes than were given.
    if (written > count)
        written = count;
    if (txDump)
        txDump(static_cast<const u8*>(bytes), written);
    if (written == count)
        return count;
    // A short write is an error only in strict mode. Otherwise the partial count is returned.
    if (iStrictMode(mode)) {
        OsSetLastError(ZU_DUPLEX_TIMEOUT);
        iError("(user timeout) write to the", ZU_DUPLEX_TIMEOUT);
    }
    return written;
}

zString zUsbF::GetDeviceName()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::GetDeviceName", ZuCallerAddress());
    iSetOp("zUsbF::GetDeviceName");
    u32 type = 0, id = 0;
    char serial[FT_SERIAL_SIZE] = {0};
    char description[FT_DESCRIPTION_SIZE] = {0};
    zString name;
    // This failure does not go through iError, so the device stays open and the process continues.
    if (pFT_GetDeviceInfo(iHandle(), &type, &id, serial, description, nullptr) != FT_OK) {
        name = "??? ERROR ???";
        return name;
    }
    zString s = fieldText(serial, sizeof serial);
    zString d = fieldText(description, sizeof description);
    zSprintf(name, "UsbF:%u:%08X:\"%S\":\"%S\"", type, id, s, d);
    return name;
}

zString zUsbF::GetErrorName(u32 code)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::GetErrorName", ZuCallerAddress());
    // Code 0 asks for the recorded error, so FT_OK itself cannot be named this way. For example,
    // with errCode 2, GetErrorName(0) gives "Device was not found".
    if (code == 0)
        code = errCode;
    zString text;
    if (code < sizeof statusNames / sizeof statusNames[0])
        text = statusNames[code];
    else
        zSprintf(text, "Undefined error code %u.", code);
    return text;
}

u32 zUsbF::SetFc(u32 mode)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::SetFc", ZuCallerAddress());
    iSetOp("zUsbF::SetFc");
    fcMode = mode;
    // Bit 1 takes priority: mode 3 or 2 selects RTS/CTS, 1 selects XON/XOFF and 0 none. 0x11 and
    // 0x13 are the ASCII DC1 and DC3 characters.
    u16 flow = (mode & 2) ? FT_FLOW_RTS_CTS : (mode & 1) ? FT_FLOW_XON_XOFF : FT_FLOW_NONE;
    FtStatus s = pFT_SetFlowControl(iHandle(), flow, 0x11, 0x13);
    if (s != FT_OK) {
        iError("set flow control of the", s);
        return 0;
    }
    return 1;
}

u32 zUsbF::GetModemStatus()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::GetModemStatus", ZuCallerAddress());
    iSetOp("zUsbF::GetModemStatus");
    u32 status = 0;
    FtStatus s = pFT_GetModemStatus(iHandle(), &status);
    if (s != FT_OK) {
        iError("get modem status of the", s);
        // 0xFFFFFFFF marks failure, so it stays distinct from a real status of 0.
        return 0xFFFFFFFFu;
    }
    return status;
}

// Action 0 calls clear only and action 1 calls set only. Action 2 clears, sleeps 100 through
// OsSleep, then sets. Any other action does nothing and returns 1.
u32 zUsbF::iDrop(const char* op, u32 action, FtStatus (*clear)(FtHandle), const char* clearText,
                 FtStatus (*set)(FtHandle), const char* setText)
{
    iSetOp(op);
    FtStatus s;
    if (action == 0 || action == 2) {
        if ((s = clear(iHandle())) != FT_OK) {
            iError(clearText, s);
            return 0;
        }
        if (action == 2)
            OsSleep(100);
    }
    if (action == 1 || action == 2) {
        if ((s = set(iHandle())) != FT_OK) {
            iError(setText, s);
            return 0;
        }
    }
    return 1;
}

u32 zUsbF::DropDtr(u32 action)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::DropDtr", ZuCallerAddress());
    return iDrop("zUsbF::DropDtr", action, pFT_ClrDtr, "clear DTR of the", pFT_SetDtr,
                 "set DTR of the");
}

u32 zUsbF::DropRts(u32 action)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::DropRts", ZuCallerAddress());
    return iDrop("zUsbF::DropRts", action, pFT_ClrRts, "clear RTS of the", pFT_SetRts,
                 "set RTS of the");
}

u32 zUsbF::DropBreak(u32 action)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::DropBreak", ZuCallerAddress());
    // For BREAK the roles are reversed: clear turns the break off and set turns it on.
    return iDrop("zUsbF::DropBreak", action, pFT_SetBreakOff, "clear BREAK of the", pFT_SetBreakOn,
                 "set BREAK of the");
}

zString zUsbF::GetDrvLibVer()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::GetDrvLibVer", ZuCallerAddress());
    iSetOp("zUsbF::GetDrvLibVer");
    zString text;
    u32 drv = 0, lib = 0;
    FtStatus s = pFT_GetDriverVersion(iHandle(), &drv);
    if (s != FT_OK) {
        iError("get driver version", s);
        text = "??? ERROR DrvVer ???";
        return text;
    }
    if ((s = pFT_GetLibraryVersion(&lib)) != FT_OK) {
        iError("get library version", s);
        text = "??? ERROR LibVer ???";
        return text;
    }
    // Each version packs three bytes at bits 16, 8 and 0. For example, 0x00021216 gives "2.18.22".
    zSprintf(text, "%u.%02u.%02u/%u.%02u.%02u", (drv >> 16) & 0xFF, (drv >> 8) & 0xFF, drv & 0xFF,
             (lib >> 16) & 0xFF, (lib >> 8) & 0xFF, lib & 0xFF);
    return text;
}

zString* zUsbF::ListFtdiDevices()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::ListFtdiDevices", ZuCallerAddress());
    iSetOp("zUsbF::ListFtdiDevices");
    u32 count = 0;
    FtStatus s = pFT_CreateDeviceInfoList(&count);
    if (s != FT_OK) {
        iError("CreateDeviceInfoList", s);
        return nullptr;
    }
    if (count == 0)
        return nullptr;
    // ZuNewZero allocates one record per reported device, and it is released on every path below.
    FtDeviceListInfoNode* records =
        static_cast<FtDeviceListInfoNode*>(ZuNewZero(sizeof(FtDeviceListInfoNode) * count));
    u32 filled = count;
    s = pFT_GetDeviceInfoList(records, &filled);
    if (s != FT_OK) {
        ZuDelete(records);
        iError("GetDeviceInfoList", s);
        return nullptr;
    }
    // filled is clamped so the loop never reads past the allocated records.
    if (filled > count)
        filled = count;
    zString* head = nullptr;
    zString** tail = &head;
    for (u32 i = 0; i < filled; i++) {
        const FtDeviceListInfoNode& r = records[i];
        zString serial = fieldText(r.serialNumber, sizeof r.serialNumber);
        zString description = fieldText(r.description, sizeof r.description);
        zString* line = new (ZuNew(sizeof(zString))) zString;
        // Example: an id of 0x12345678 prints as "VID_1234&PID_5678".
        zSprintf(*line, "%u:%u:VID_%04X&PID_%04X:%08Xh:\"%S\":\"%S\"", r.flags, r.type, r.id >> 16,
                 r.id & 0xFFFF, r.locId, serial, description);
        *tail = line;
        // tail always points at the last link, so lines stay in the order the driver listed them.
        tail = &line->link;
    }
    ZuDelete(records);
    return head;
}

u32 zUsbF::Close()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zUsbF::Close", ZuCallerAddress());
    iSetOp("zUsbF::Close");
    // Closing happens once: a device never opened, already closed, or without a library returns 1
    // at once.
    if (!handleOpen || closed || !library)
        return 1;
    // closed is set before DropDtr, so an error raised in there reaches Close again and returns at
    // once.
    closed = 1;
    DropDtr(0);
    iSetOp("zUsbF::Close");
    FtStatus s = pFT_Close(iHandle());
    // The library releases the handle whatever it reports.
    handleOpen = 0;
    handle = 0;
    if (s != FT_OK) {
        iError("close", s);
        return 0;
    }
    return 1;
}
