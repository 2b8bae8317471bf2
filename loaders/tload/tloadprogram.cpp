/*
 * Runs one UDP load. Main parses switches and opens the image module unless a reboot is asked,
 * then may pre-delay. iContact either binds a passive port, or resolves the device and sends a
 * LOAD or SETUP request. iWaitForRequest waits up to /Wait seconds for a read request and locks
 * onto its sender. iSendModule then sends 1024-byte DATA blocks, each resent up to /Retry times
 * per wait until its ACK arrives. UdpReceive filters senders through iAccepted, and peer_ is the
 * address that both sending and receiving use.
 */
#include "tloadprogram.h"

#include "loaderprogress.h"
#include "mgrmode.h"
#include "tloadwire.h"
#include "xcfgimage.h"
#include "zconsoletext.h"
#include "zformat.h"
#include "znethelpers.h"
#include "ztext.h"
#include "zucontext.h"
#include "zureport.h"

#include "osclock.h"
#include "osprocess.h"

#include <cstdlib>

namespace
{

// Marks /ModIdx as absent, so an explicit module 0 differs from no selection.
constexpr u32 kNotGiven = 0xFFFFFFFFu;
// Width the status caption is padded to with dots, so the results line up in one column.
constexpr u32 kStatusWidth = 52;
// The wait UdpReceive uses when given 0 ms, and the wait for each ACK.
constexpr u32 kReplyWaitMs = 1000;

const char* const kUsage[] = {
    "\r\nUsage:\r\n",
    "  VokTLoad.exe /Sw1 /SwN DataImageToLoad[.Xmd]\r\n\r\n",
    "Where:\r\n",
    "  /Sw1 .. /SwN - Possible switches 1 to N\r\n",
    "  DataImageToLoad   - Firmware filename\r\n\r\n",
    "Valid switches are:\r\n",
    "  /Dev:URL          - Device URL to load\r\n",
    "  /Psw:Password     - Password for the device request\r\n",
    "  /PreDelay:N       - Delay (ms) before any COM port actions\r\n",
    "  /Wait:N           - Wait for the request specified N of seconds\r\n",
    "  /Retry:N          - N of the possible block re-send tries\r\n",
    "  /RbtAc:CodeStr    - Request reboot with specified reboot action code\r\n",
    "  /XShow            - Show external configuration info\r\n",
    "  /ModIdx:N         - Use specified by the index ROM module\r\n",
    "  /SrcPort:N        - Use specified source UDP port\r\n",
    "  --                - Every later argument is a file name\r\n\r\n",
    "Environment:\r\n",
    "  KDR_TLOAD_PASSWORD - Password for the device request when /Psw is not given\r\n",
};

zString Number(u64 value)
{
    zString text;
    return zSprintf(text, "%qu", value);
}

// Fatal when a datagram is shorter than the fields about to be used: length 3 with needed 4 stops
// the run.
void CheckLength(u32 length, u32 needed)
{
    if (length >= needed)
        return;
    zString text;
    ZuFatal(zSprintf(text, "Too short UDP datagram from the device: %u. bytes, %u. expected",
                     length, needed));
}

[[noreturn]] void ClientError(u16 code, const zString& text)
{
    ZuFatal("Client error #" + zWordHex(code) + "h -- " + text);
}

} // namespace

// One row per switch, with name, target, flags, two limits, default and help text; the all-null
// row ends the table. /Wait and /Retry default to 10.
TloadProgram::TloadProgram()
    : table_{
          {"Dev", &dev_, zcfString, 1, 79, "", "Device URL to communicate", 0},
          {"Psw", &psw_, zcfString | zcfSecret, 0, 79, "", "Password for the device request", 0},
          {"PreDelay", &preDelay_, 0, 0, 9999, "0", "Delay before any COM port actions", 0},
          {"Wait", &wait_, 0, 1, 999, "10", "Wait for the request specified N of seconds", 0},
          {"Retry", &retry_, 0, 1, 999, "10", "N of the possible block re-send tries", 0},
          {"RbtAc", &rbtAc_, zcfString, 0, 4, "", "Reboot with specified reboot action code", 0},
          {"XShow", &xShow_, zcfFlag, 0, 1, "", "Show external configuration info", 0},
          {"ModIdx", &modIdx_, 0, 0, 99, "0", "Use specified by the index ROM module", 0},
          {"SrcPort", &srcPort_, 0, 0, 65535, "0", "Use specified source UDP port", 0},
          {"PrcErr", &prcErr_, zcfFlag, 0, 1, "", "Output percents to the StdErr", 0},
          {"MgrMode", &mgrMode_, zcfFlag, 0, 1, "", "XMI manager cooperative mode", 0},
          {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0},
      }
{
}

TloadProgram::~TloadProgram()
{
    // image_ is null once iSendModule deleted it, and the socket is already invalid after a full
    // run, so each is released only while still held.
    delete image_;
    if (socket_ != OS_INVALID_SOCKET)
        OsSocketClose(socket_);
}

void TloadProgram::PrintUsage(i32 exitCode)
{
    for (const char* line : kUsage)
        zPrintf("%s", line);
    // -1 prints the usage without closing, so a syntax error can be reported after the usage text.
    if (exitCode != -1)
        ZuClose(static_cast<u32>(exitCode), 0);
}

void TloadProgram::StatusLine(const zString& caption)
{
    zPrintf("* %S ", zPadStr(caption + " ", kStatusWidth, '.'));
}

void TloadProgram::ParseCommandLine()
{
    ZuContext& c = *zuContext;
    // With no argument after the program name, the usage is shown and the process closes with 1.
    if (c.argc < 2)
        PrintUsage(1);
    zConfig config(table_);
    zString switches, first, second;
    u32 names = config.SortArgs(c.argc, c.argv, 1, switches, first, second);
    // SortArgs counts file names. A second name is fatal, and a missing one is caught later by
    // iOpenImage.
    if (names > 1)
        ZuFatal("More than one file name specified in command line: \"" + first + "\" and \"" +
                second + "\"");
    if (names == 1)
        zDefaultExt(imageName_, first, "Xmd");
    zString error = config.ParseCmd(switches);
    if (error.GetLen() != 0) {
        PrintUsage(-1);
        ZuFatal("Command syntax error -- " + error);
    }
    // Only a given /ModIdx selects a module; otherwise the whole file is the module.
    if (!(config.GetAttr("ModIdx") & zcfGiven))
        modIdx_ = kNotGiven;
    if (!(config.GetAttr("Psw") & zcfGiven)) {
        // The variable goes through the same switch processing as /Psw, so the same checks apply
        // to it.
        if (const char* password = getenv(kTloadPasswordVariable)) {
            error = config.ProcessArgument(config.SearchKey("Psw"), zString(password));
            if (error.GetLen() != 0)
                ZuFatal(zString("Password of ") + kTloadPasswordVariable + " -- " + error);
        }
    }
}

zString TloadProgram::iPeerText() const
{
    zString text;
    // peer_.port is held byte-swapped, as the binds below also swap, so it is swapped back for
    // display.
    return zSprintf(text, "%S:%u", zIpToStr(peer_.ip), zSwap16(peer_.port));
}

void TloadProgram::UdpSend(const void* bytes, u32 length)
{
    i32 sent = OsSocketSendTo(socket_, bytes, length, peer_.ip, peer_.port);
    if (sent < 0)
        ZuFatal("Could not send UDP -- " + zWsaErrText(0));
    // A short send is fatal, not retried, since the remainder could not go out as the same
    // datagram.
    if (static_cast<u32>(sent) != length) {
        zString text;
        ZuFatal(zSprintf(text, "UDP send length mismatch: expected = %u., sent = %u.", length,
                         static_cast<u32>(sent)));
    }
}

bool TloadProgram::iAccepted(u32 ip, u16 port)
{
    // After the lock only the exact address and port pass. Before it, /Dev admits any port of the
    // device's address, and a passive run admits every sender.
    if (locked_)
        return ip == lockIp_ && port == lockPort_;
    if (dev_.GetLen() != 0)
        return ip == peer_.ip;
    return true;
}

bool TloadProgram::UdpReceive(u8* buffer, u32 size, u32 ms, u32& length)
{
    // One tick is 10 ms, so the default 1000 ms becomes 100 ticks.
    const u32 ticks = (ms != 0 ? ms : kReplyWaitMs) / 10;
    const u32 start = ZuClock();
    for (;;) {
        u32 spent = ZuClock() - start;
        // The time left is recomputed on each pass, so ignored datagrams use up the wait instead
        // of restarting it; 100 ticks with 40 spent leaves 600 ms.
        u32 left = spent >= ticks ? 0 : (ticks - spent) * 10;
        int ready = OsSocketWait(socket_, false, left);
        if (ready < 0)
            ZuInternal("UDP Select() error -- " + zWsaErrText(0));
        if (ready == 0)
            return false;
        u32 ip = 0;
        u16 port = 0;
        i32 n = OsSocketRecvFrom(socket_, buffer, size, &ip, &port);
        if (n < 0)
            ZuFatal("Could not receive UDP -- " + zWsaErrText(0));
        if (!iAccepted(ip, port)) {
            // Someone else's datagram: the wait goes on, but never past its
            // time however many of them come.
            if (ZuClock() - start >= ticks)
                return false;
            continue;
        }
        // Before the lock the sender's port becomes the peer port, so later sends go to it. A
        // passive run, having no device address, takes the sender's address too.
        if (!locked_) {
            peer_.port = port;
            if (dev_.GetLen() == 0)
                peer_.ip = ip;
        }
        length = static_cast<u32>(n);
        return true;
    }
}

void TloadProgram::SendRequest(u32 setup)
{
    // A setup request carries the reboot action code; a load request carries the image name
    // without its path.
    zData datagram = TloadRequest(setup, psw_, setup ? rbtAc_ : TloadBaseName(imageName_));
    UdpSend(datagram.Data(), datagram.Length());
}

void TloadProgram::iOpenImage()
{
    if (imageName_.GetLen() == 0)
        PrintUsage(1);
    StatusLine("Opening source file \"" + imageName_ + "\"");
    image_ = new zFile(imageName_, zfRead);
    moduleStart_ = 0;
    moduleSize_ = image_->Size();
    if (modIdx_ != kNotGiven) {
        // Select walks the module chain, then CheckFits rejects a module that would end past the
        // file.
        XCfgSelectModule(*image_, modIdx_, moduleStart_, moduleSize_);
        XCfgCheckFits(*image_, modIdx_, moduleStart_, moduleSize_);
    }
    zPrintf("Done.\r\n");
    if (xShow_)
        XCfgShow(*image_, moduleStart_);
    // The size rule applies to the chosen module, or to the whole file when /ModIdx is absent.
    XCfgCheckSize(moduleSize_);
    zPrintf("Done.\r\n");
}

void TloadProgram::iContact()
{
    if (dev_.GetLen() == 0) {
        if (rbtAc_.GetLen() != 0)
            ZuFatal("/Dev switch must be specified in case of the /RbtAc switch");
        // A passive run listens on /SrcPort or on the default passive port, and the device starts
        // the exchange.
        u32 port = srcPort_ != 0 ? srcPort_ : kTloadPassivePort;
        if (!OsSocketBind(socket_, 0, zSwap16(static_cast<u16>(port))))
            ZuFatal("Could not bind socket -- " + zWsaErrText(0));
        return;
    }
    StatusLine("Requesting device \"" + dev_ + "\"");
    zString error = zResolveUrl(dev_, kTloadDevicePort, &peer_);
    if (error.GetLen() != 0)
        ZuFatal(error);
    // With /Dev the source port is bound only when given; otherwise the socket gets one at its
    // first send.
    if (srcPort_ != 0 && !OsSocketBind(socket_, 0, zSwap16(static_cast<u16>(srcPort_))))
        ZuFatal("Could not bind socket -- " + zWsaErrText(0));
    SendRequest(rbtAc_.GetLen() != 0);
    zPrintf("%S.\r\n", iPeerText());
    // A reboot request is the whole job: the run closes here with 0 and waits for no reply.
    if (rbtAc_.GetLen() != 0) {
        OsSocketClose(socket_);
        socket_ = OS_INVALID_SOCKET;
        ZuClose(0, 0);
    }
}

void TloadProgram::iPrintWait(u32 waited)
{
    // Seven backspaces cover the "NNN/NNN" field, so the counter rewrites itself in place; manager
    // mode writes a Q line per second instead.
    if (mgrMode_)
        zPrintErr("Q:%3u/%3u\r\n", waited, wait_);
    else if (prcErr_)
        zPrintErr("%3u/%3u\b\b\b\b\b\b\b", waited, wait_);
    else
        zPrintf("%3u/%3u\b\b\b\b\b\b\b", waited, wait_);
}

void TloadProgram::iWaitForRequest()
{
    StatusLine("Waiting for the request");
    if (prcErr_)
        zPrintErrText("Requesting: ");
    u8 buffer[kTloadReceiveSize];
    u32 length = 0;
    bool got = false;
    // Each pass waits about one second, so /Wait:10 waits about ten seconds; with /Dev the request
    // is resent after each empty wait.
    for (u32 i = 0; i < wait_ && !got; ++i) {
        got = UdpReceive(buffer, sizeof buffer, 0, length);
        if (got)
            break;
        iPrintWait(i);
        if (dev_.GetLen() != 0)
            SendRequest(0);
    }
    if (!got)
        ZuFatal("Timeout for upgrade request from the device " + iPeerText());
    TloadReply request;
    // Parsing before the length checks reads nothing extra, since TloadParseReply reads only the
    // bytes that length covers.
    TloadParseReply(buffer, length, request);
    CheckLength(length, 2);
    // An ERROR needs the full four-byte header, so its code comes from received bytes.
    if (request.opcode == kTloadOpError) {
        CheckLength(length, kTloadHeaderSize);
        ClientError(request.number, request.text);
    }
    if (request.opcode != kTloadOpReadRequest)
        ZuFatal("Bad request OpCode = " + zWordHex(request.opcode) + "h");
    // From here on only the sender of this read request is listened to.
    locked_ = true;
    // peer_ was set by UdpReceive from the sender of this request.
    lockIp_ = peer_.ip;
    lockPort_ = peer_.port;
    zPrintf("Done.    \r\n");
    if (prcErr_)
        zPrintErrText("OK. Loading: ");
}

void TloadProgram::iSendModule()
{
    StatusLine("Sending data");
    LoaderProgress progress('L', mgrMode_, prcErr_);
    progress.Start();
    const u32 start = ZuClock();
    // Blocks count from 1, and the ACK number is compared against this counter.
    block_ = 1;
    image_->Seek(moduleStart_);
    u8 datagram[kTloadHeaderSize + kTloadBlockSize];
    u8 reply[kTloadReceiveSize];
    for (;;) {
        const u64 left = moduleSize_ - bytesSent_;
        // A 2048-byte module sends 1024, 1024 and then 0 bytes. Only a block shorter than 1024,
        // even an empty one, ends the loop.
        const u32 n = left < kTloadBlockSize ? static_cast<u32>(left) : kTloadBlockSize;
        TloadDataHeader(datagram, block_);
        // An empty last block reads nothing and sends the header alone.
        if (n != 0 && image_->Read(datagram + kTloadHeaderSize, n) != n)
            ZuFatal("Source file \"" + imageName_ + "\" ended before its module did, at offset " +
                    Number(moduleStart_ + bytesSent_) + ".");
        for (bool acked = false; !acked;) {
            u32 length = 0;
            bool got = false;
            // Each attempt resends the same datagram and waits one second; when all /Retry
            // attempts time out, the run is fatal.
            for (u32 attempt = 1; attempt <= retry_ && !got; ++attempt) {
                UdpSend(datagram, kTloadHeaderSize + n);
                got = UdpReceive(reply, sizeof reply, kReplyWaitMs, length);
                if (!got) {
                    zPrintf("T%3u/%3u\b\b\b\b\b\b\b\b", attempt, retry_);
                    ++timeouts_;
                }
            }
            if (!got)
                ZuFatal("Client reply was not received");
            TloadReply r;
            TloadParseReply(reply, length, r);
            CheckLength(length, kTloadHeaderSize);
            if (r.opcode == kTloadOpError)
                ClientError(r.number, r.text);
            if (r.opcode != kTloadOpAck)
                ZuFatal("Unexpected client OpCode = " + zWordHex(r.opcode) + "h");
            acked = r.number == block_;
            // Any other number sends this block again. A device that sent
            // one ACK twice is therefore answered with every later block
            // twice: its stale copy arrives while the next block waits.
            // Kept so: the device re-acknowledges a repeated block, and
            // the load still ends right.
            if (!acked) {
                zString text;
                ZuWarning(zSprintf(text, "Unexpected ACK block number: expected %u., received %u.",
                                   block_, r.number));
            }
        }
        // Counted only after the ACK, so the progress and the rate reflect acknowledged data.
        bytesSent_ += n;
        progress.Update(bytesSent_, moduleSize_);
        ++block_;
        if (n < kTloadBlockSize)
            break;
    }
    progress.End();
    zPrintf("Done      \r\n");
    u32 duration = ZuClock() - start;
    // A load shorter than one tick would otherwise divide by zero below.
    if (duration == 0)
        duration = 1;
    delete image_;
    image_ = nullptr;
    StatusLine("Load success");
    // Duration is in 10 ms ticks, so kilobytes times 100 over ticks is kilobytes per second: 2048
    // KB in 400 ticks shows 512k/s.
    zPrintf("%quk/s. %u Tmo\r\n", (bytesSent_ / 1024) * 100 / duration, timeouts_);
}

void TloadProgram::Main()
{
    zPrintf("*** VOK firmware TFTP loader V1.40 ***\r\n");
    zPrintf("*** Firmware modules over UDP in 1024-byte blocks ***\r\n");
    ZuInit(0, 0x80);
    ParseCommandLine();
    if (mgrMode_)
        zuContext->outputHook = ManagerMessageHook;
    zWsaInit();
    socket_ = OsSocketCreate(OS_SOCK_DGRAM);
    if (socket_ == OS_INVALID_SOCKET)
        ZuFatal("Could not create UDP socket -- " + zWsaErrText(0));
    // A reboot run sends no data, so it opens no image.
    if (rbtAc_.GetLen() == 0)
        iOpenImage();
    if (preDelay_ > 0) {
        StatusLine("Pre-delaying " + zDecStr(preDelay_, 0) + ". milliseconds");
        OsSleep(preDelay_);
        zPrintf("Done.\r\n");
    }
    iContact();
    iWaitForRequest();
    iSendModule();
    OsSocketClose(socket_);
    // Marked invalid so the destructor, if it runs, does not close the socket again.
    socket_ = OS_INVALID_SOCKET;
    ZuClose(0, 0);
    OsExitProcess(0);
}
