/*
 * Implements zTcpIp, a TCP stream channel that can also speak SIO emulation framing. Open resolves
 * the URL, connects, and makes the socket non-blocking. Read goes through iReadLoop and
 * iDeviceRead, which under emulation receives into raw_ and decodes it with rx_, whose sink is
 * this object. Write sends plain bytes or wraps them in 'D' frames, and the control calls send
 * their own frames through iWriteFrame. The first recorded failure stands in errCode and errText,
 * except that a server's 'E' is cleared by a later 'S'; unless quiet is set, failures end the
 * process.
 */
#include "ztcpip.h"

#include "osclock.h"
#include "oserror.h"
#include "osnetinfo.h"
#include "zformat.h"
#include "znethelpers.h"
#include "zucaller.h"
#include "zucontext.h"
#include "zureport.h"

#include <cstring>

namespace
{

constexpr u32 kDefaultTmo = 180000;
constexpr u32 kShortTmo = 200;
// The wait of each OsSocketWait in iSendAll. The remaining time is counted down by this step.
constexpr u32 kSliceTmo = 200;

// linkClosed: 0 connected, 1 the server closed the connection, 2 none.
constexpr u32 kLinkUp = 0;
constexpr u32 kLinkClosedByPeer = 1;
constexpr u32 kLinkNone = 2;

// Little-endian, like the word fields of every frame.
void putWord(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// The server's error text goes into reports and manager-mode lines, one
// line each: line ends and other control bytes must not reach them.
zString cleanText(const u8* text, u32 length)
{
    // Traced: "Port busy\r\n" loses its trailing CR LF. A tab inside the text becomes '?'.
    while (length && (text[length - 1] <= ' ' || text[length - 1] == 0x7F))
        length--;
    zData d;
    d.DExpand(length, 0);
    for (u32 i = 0; i < length; i++) {
        u8 b = text[i];
        d.Data()[i] = b < ' ' || b == 0x7F ? '?' : b;
    }
    return zString(d);
}

} // namespace

// rx_ gets this object as its sink, so decoded 'E' and 'S' frames come back to OnSioError and
// OnSioStatus.
zTcpIp::zTcpIp() : rx_(this), magic_(ZU_MAGIC_ALIVE)
{
    opName_ = "zTcpIp constructor";
    zWsaInit();
    iClearData();
}

zTcpIp::~zTcpIp()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::~zTcpIp", ZuCallerAddress());
    iSetOp("zTcpIp::~zTcpIp");
    iDropSocket();
    iClearData();
    magic_ = ZU_MAGIC_DEAD;
}

// Resets time-outs, filters, emulation and frame state as well as the address. It does not close
// the socket or touch errCode and errText, so callers drop or close first.
void zTcpIp::iClearData()
{
    handle = 0;
    handleOpen = 0;
    remote.ip = 0;
    remote.port = 0;
    remote.schemePort = 0;
    remote.host = "";
    remote.path = "";
    localPort = 0;
    localIp = 0;
    linkClosed = kLinkNone;
    rxFilter = nullptr;
    txFilter = nullptr;
    defaultTmo = kDefaultTmo;
    shortTmo = kShortTmo;
    sliceTmo = kSliceTmo;
    emulation = 0;
    rx_.Reset();
    rawPos_ = rawFill_ = 0;
    modemStatus = 0;
    serverError_ = false;
}

OsSocket zTcpIp::iSocket() const
{
    // handleOpen, not the handle value, tells whether a socket exists, since 0 is kept in handle
    // when none is open.
    return handleOpen ? static_cast<OsSocket>(handle) : OS_INVALID_SOCKET;
}

void zTcpIp::iDropSocket()
{
    // The fields are cleared before the close, so nothing still refers to the closed socket.
    OsSocket s = iSocket();
    handle = 0;
    handleOpen = 0;
    linkClosed = kLinkNone;
    if (s != OS_INVALID_SOCKET)
        OsSocketClose(s);
}

void zTcpIp::iSocketError(const char* prefix, u32 code)
{
    // A code of 0 means: take the OS's last error.
    if (code == 0)
        code = OsGetLastError();
    if (iNoError()) {
        errCode = code;
        errText = prefix + zWsaErrText(code);
    }
    // Whatever stands recorded now stands for our own failure too: no 'S'
    // frame still on its way may clear it.
    serverError_ = false;
    iDropSocket();
    if (!quiet)
        ZuFatal(errText);
}

void zTcpIp::iTimeout(const char* text)
{
    if (iNoError()) {
        errCode = ZU_DUPLEX_TIMEOUT;
        errText = text;
    }
    serverError_ = false;
    // Closed, not only forgotten: the server sees the end at once.
    iDropSocket();
    if (!quiet)
        ZuFatal(errText);
}

void zTcpIp::OnSioError(u32 code, const u8* text, u32 length)
{
    zString clean = cleanText(text, length);
    if (iNoError()) {
        errCode = code;
        errText = clean;
        serverError_ = true;
    }
    if (!quiet)
        ZuFatal(clean);
}

void zTcpIp::OnSioStatus(u32 status)
{
    modemStatus = status;
    // The status answers what the server last reported, never a failure of
    // our own.
    if (serverError_) {
        // Clears only an error that OnSioError recorded, never one of this side's own.
        errCode = 0;
        errText = "";
        serverError_ = false;
    }
}

zString zTcpIp::Open(zString url, u16 defaultPort)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::Open", ZuCallerAddress());
    iSetOp("zTcpIp::Open");
    // A second Open before Close is an internal error.
    if (iSocket() != OS_INVALID_SOCKET)
        ZuInternal("zTcpIp::Open - connection already established");
    zString text;
    u32 code = 0;
    zString resolved = zResolveUrl(url, defaultPort, &remote);
    if (resolved.GetLen()) {
        code = OsGetLastError();
        text = "Bad URL \"" + url + "\" -- " + resolved;
    } else {
        OsSocket s = OsSocketCreate(OS_SOCK_STREAM);
        if (s == OS_INVALID_SOCKET)
            ZuInternal("Could not create socket -- " + zWsaErrText(0));
        if (!OsSocketBind(s, localIp, localPort)) {
            code = OsGetLastError();
            text = "Could not bind local socket -- " + zWsaErrText(code);
        } else if (!OsSocketConnect(s, remote.ip, remote.port)) {
            code = OsGetLastError();
            text = "Could not connect to '" + GetRemoteUrlName() + "' -- " + zWsaErrText(code);
        } else if (!OsSocketSetNonBlocking(s, true)) {
            // Blocking sends could outlast every time-out.
            code = OsGetLastError();
            text = "Could not connect to '" + GetRemoteUrlName() + "' -- " + zWsaErrText(code);
        }
        if (text.GetLen()) {
            OsSocketClose(s);
        } else {
            handle = static_cast<uintptr_t>(s);
            handleOpen = 1;
            linkClosed = kLinkUp;
            // Drops any frame state or undecoded bytes left from an earlier connection.
            rx_.Reset();
            rawPos_ = rawFill_ = 0;
            return text;
        }
    }
    if (iNoError()) {
        // A failed Open never records code 0, even when the OS reported none.
        errCode = code ? code : 0xFFFFFFFFu;
        errText = text;
        serverError_ = false;
    }
    if (!quiet)
        ZuFatal(text);
    return text;
}

u32 zTcpIp::iFeedPending(u8* bytes, u32 room)
{
    // Feeds the undecoded part of raw_ to rx_. When all of it is taken, raw_ is marked empty so
    // the next receive starts at its beginning.
    if (rawPos_ >= rawFill_)
        return 0;
    u32 used = 0;
    u32 placed = rx_.Feed(raw_ + rawPos_, rawFill_ - rawPos_, bytes, room, &used);
    rawPos_ += used;
    if (rawPos_ >= rawFill_)
        rawPos_ = rawFill_ = 0;
    return placed;
}

u32 zTcpIp::Read(void* buffer, u32 count, u32 mode, u32 ms)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::Read", ZuCallerAddress());
    iSetOp("zTcpIp::Read");
    bool shortfall;
    // iReadLoop reports a shortfall; only then is the read treated as a time-out.
    u32 got = iReadLoop(buffer, count, mode, ms, &shortfall);
    if (shortfall)
        iTimeout("User timeout to Read TCP data");
    return got;
}

zDeviceRead zTcpIp::iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got)
{
    // Frame bytes taken earlier come first, also after the server closed.
    if (u32 k = iFeedPending(bytes, room)) {
        *got = k;
        return zDeviceRead::kData;
    }
    // The peer's close ends the read only after all decoded bytes have been delivered.
    if (linkClosed == kLinkClosedByPeer)
        return zDeviceRead::kEnded;
    OsSocket s = iSocket();
    if (s == OS_INVALID_SOCKET) {
        iSocketError("zTcpIp::Read() Select() error -- ", OS_WSAENOTCONN);
        return zDeviceRead::kFailed;
    }
    int ready = OsSocketWait(s, false, wait);
    if (ready < 0) {
        iSocketError("zTcpIp::Read() Select() error -- ");
        return zDeviceRead::kFailed;
    }
    // A wait with nothing ready is not an error here.
    if (ready == 0)
        return zDeviceRead::kData;
    // Under emulation the raw bytes land in raw_ and only decoded data reaches bytes. Without
    // emulation they are received straight into the caller's buffer.
    i32 n = emulation ? OsSocketRecv(s, raw_, sizeof raw_) : OsSocketRecv(s, bytes, room);
    if (n < 0) {
        // A non-blocking socket may still report would-block; this counts as no data, not a
        // failure.
        if (OsGetLastError() == OS_WSAEWOULDBLOCK)
            return zDeviceRead::kData;
        iSocketError("zTcpIp::Read() receive data error -- ");
        return zDeviceRead::kFailed;
    }
    // A receive of 0 bytes is the peer's orderly close.
    if (n == 0) {
        linkClosed = kLinkClosedByPeer;
        return zDeviceRead::kEnded;
    }
    if (emulation) {
        rawPos_ = 0;
        rawFill_ = static_cast<u32>(n);
        *got = iFeedPending(bytes, room);
    } else {
        *got = static_cast<u32>(n);
    }
    return zDeviceRead::kData;
}

// *t is the remaining time, shared across calls, so a frame's header and payload use one budget.
// Traced with *t 500 and slice 200: waits of 200 leave 300, then 100, then 0. One zero-length poll
// follows before the loop stops. With *t 0 there is just one poll.
u32 zTcpIp::iSendAll(const u8* bytes, u32 n, u32* t, bool dump, bool* failed)
{
    OsSocket s = iSocket();
    if (s == OS_INVALID_SOCKET) {
        iSocketError("zTcpIp::Write() Select() error -- ", OS_WSAENOTCONN);
        *failed = true;
        return 0;
    }
    u32 done = 0;
    while (done < n) {
        int ready = OsSocketWait(s, true, *t ? sliceTmo : 0);
        if (ready < 0) {
            iSocketError("zTcpIp::Write() Select() error -- ");
            *failed = true;
            return done;
        }
        if (ready > 0) {
            i32 k = OsSocketSend(s, bytes + done, n - done);
            if (k < 0) {
                if (OsGetLastError() != OS_WSAEWOULDBLOCK) {
                    iSocketError("zTcpIp::Write() sending TCP data error -- ");
                    *failed = true;
                    return done;
                }
                k = 0;
            }
            // Only payload calls ask for a dump, so frame headers never reach txDump.
            if (k > 0 && dump && txDump)
                txDump(bytes + done, static_cast<u32>(k));
            done += static_cast<u32>(k);
            if (done == n)
                break;
        }
        if (*t == 0)
            break;
        *t = *t < sliceTmo ? 0 : *t - sliceTmo;
    }
    return done;
}

u32 zTcpIp::Write(const void* bytes, u32 count, u32 mode, u32 ms)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::Write", ZuCallerAddress());
    iSetOp("zTcpIp::Write");
    u32 t = iModeTime(mode, ms);
    // count is passed by address, so iTxBytes may change how many bytes are sent.
    const u8* out = iTxBytes(bytes, &count);
    bool failed = false;
    u32 sent = 0;
    if (!emulation) {
        sent = iSendAll(out, count, &t, true, &failed);
    } else {
        // One header per frame of at most kSioDataMax bytes, so the 16-bit
        // length never wraps.
        while (sent < count) {
            // Traced: 70000 bytes go out as frames of 65535 and 4465.
            u32 chunk = count - sent < kSioDataMax ? count - sent : kSioDataMax;
            u8 header[kSioHeaderSize] = {kSioDle, kSioData, static_cast<u8>(chunk),
                                         static_cast<u8>(chunk >> 8)};
            // No payload is sent without its whole header.
            if (iSendAll(header, kSioHeaderSize, &t, false, &failed) < kSioHeaderSize)
                break;
            u32 n = iSendAll(out + sent, chunk, &t, true, &failed);
            sent += n;
            if (n < chunk)
                break;
        }
    }
    // A failure has already been reported through iSocketError.
    if (failed || sent == count)
        return sent;
    // Under emulation a short frame breaks the framing: always an error.
    if (emulation || iStrictMode(mode))
        iTimeout("User timeout to Write TCP data");
    return sent;
}

bool zTcpIp::iWriteFrame(u8 type, const u8* payload, u32 length)
{
    // Room for a payload of at most 8 bytes. The callers pass 8 or 4.
    u8 frame[kSioHeaderSize + 8];
    frame[0] = kSioDle;
    frame[1] = type;
    frame[2] = static_cast<u8>(length);
    frame[3] = static_cast<u8>(length >> 8);
    memcpy(frame + kSioHeaderSize, payload, length);
    const char* op = opName_;
    u32 saved = emulation;
    // With emulation off, Write sends the prebuilt frame as is instead of wrapping it in a 'D'
    // frame. The operation name Write sets is then put back.
    emulation = 0;
    u32 n = Write(frame, kSioHeaderSize + length, 0, 0);
    emulation = saved;
    iSetOp(op);
    return n == kSioHeaderSize + length;
}

u32 zTcpIp::EmulateSio(u32 enable, u32 port, u32 baud)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::EmulateSio", ZuCallerAddress());
    iSetOp("zTcpIp::EmulateSio");
    u8 payload[8];
    putWord(payload, port);
    putWord(payload + 4, baud);
    // The 'O' frame always goes out unwrapped. emulation is set afterwards, whether or not the
    // frame was sent.
    bool sent = iWriteFrame(kSioOpen, payload, sizeof payload);
    emulation = enable;
    return sent ? 1 : 0;
}

u32 zTcpIp::SetFc(u32 mode)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::SetFc", ZuCallerAddress());
    iSetOp("zTcpIp::SetFc");
    fcMode = mode;
    // A plain stream has no port to control: a frame there would be data.
    if (!emulation)
        return 0;
    u8 payload[4];
    putWord(payload, mode);
    // On success returns the current emulation value rather than 1.
    return iWriteFrame(kSioFlow, payload, sizeof payload) ? emulation : 0;
}

u32 zTcpIp::iDrop(const char* op, u8 line, u32 action)
{
    iSetOp(op);
    if (!emulation)
        return 0;
    u8 payload[4] = {line, 0, 0, 0};
    // Action 0 sends state 0 and action 1 sends state 1. Action 2 sends 0, sleeps, then sends 1, a
    // pulse. Any other action sends nothing and still returns emulation.
    if (action == 0 || action == 2) {
        if (!iWriteFrame(kSioLine, payload, sizeof payload))
            return 0;
        if (action == 2)
            OsSleep(100);
    }
    if (action == 1 || action == 2) {
        payload[1] = 1;
        if (!iWriteFrame(kSioLine, payload, sizeof payload))
            return 0;
    }
    return emulation;
}

u32 zTcpIp::DropDtr(u32 action)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::DropDtr", ZuCallerAddress());
    return iDrop("zTcpIp::DropDtr", kSioLineDtr, action);
}

u32 zTcpIp::DropRts(u32 action)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::DropRts", ZuCallerAddress());
    return iDrop("zTcpIp::DropRts", kSioLineRts, action);
}

u32 zTcpIp::DropBreak(u32 action)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::DropBreak", ZuCallerAddress());
    return iDrop("zTcpIp::DropBreak", kSioLineBreak, action);
}

u32 zTcpIp::GetModemStatus()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::GetModemStatus", ZuCallerAddress());
    iSetOp("zTcpIp::GetModemStatus");
    return 0;
}

zString zTcpIp::GetRemoteUrlName()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::GetRemoteUrlName", ZuCallerAddress());
    return zAddrToName(remote);
}

zString zTcpIp::GetDeviceName()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::GetDeviceName", ZuCallerAddress());
    iSetOp("zTcpIp::GetDeviceName");
    return zAddrToName(remote);
}

zString zTcpIp::GetErrorName(u32 code)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::GetErrorName", ZuCallerAddress());
    return zWsaErrText(code);
}

u32 zTcpIp::Close()
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized("zTcpIp::Close", ZuCallerAddress());
    iSetOp("zTcpIp::Close");
    OsSocket s = iSocket();
    if (s == OS_INVALID_SOCKET) {
        iClearData();
        return 1;
    }
    bool ok = OsSocketClose(s);
    u32 code = ok ? 0 : OsGetLastError();
    zString text;
    if (!ok)
        text = "Could not close socket of '" + GetRemoteUrlName() + "' -- " + zWsaErrText(code);
    // The descriptor is gone either way.
    handleOpen = 0;
    iClearData();
    if (ok)
        return 1;
    if (iNoError()) {
        errCode = code;
        errText = text;
        serverError_ = false;
    }
    if (!quiet)
        ZuFatal(text);
    return 0;
}

zString zPortToService(u16 port)
{
    char name[256];
    // The port is in network order, as the swap before printing shows. A failed lookup still names
    // port 80 "http".
    if (OsServiceName(port, "tcp", name, sizeof name))
        return zString(name);
    u16 number = zSwap16(port);
    if (number == 80)
        return zString("http");
    zString text;
    zSprintf(text, "%u", static_cast<u32>(number));
    return text;
}

zString zAddrToName(const zTTcpAddr& address)
{
    zWsaInit();
    char host[1025];
    zString name;
    // With no name data, the numeric address is used instead. Any other failure returns an error
    // text in place of the name.
    if (OsHostOfAddress(address.ip, host, sizeof host))
        name = host;
    else if (OsGetLastError() == OS_WSANO_DATA)
        name = zIpToStr(address.ip);
    else
        return "Could not convert address to the name -- " + zWsaErrText(0);
    return zPortToService(address.schemePort) + "://" + name + ":" + zPortToService(address.port) +
           "/" + address.path;
}
