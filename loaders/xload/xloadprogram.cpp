/*
 * Runs one X-Modem load over a serial port, an FTDI USB device or a TCP proxy. Main parses
 * switches and opens the image module, then opens and sets up the channel. It runs the optional
 * pre-delay, module selection and signatures, hands the transfer to XmDialogue, and finishes with
 * PostLoad's reset wait, scripts and module de-selection. Channel and report callbacks are static
 * and reach the object through instance_, so one XloadProgram at a time is assumed.
 * ShowDeviceOutput prints the collected device text before each status line. ExitCleanup flushes
 * it and closes the dumps once, at the end or from the pre-report hook.
 */
#include "xloadprogram.h"

#include "loaderprogress.h"
#include "mgrmode.h"
#include "vokdevice.h"
#include "xcfgimage.h"
#include "xmdialogue.h"
#include "zconsoletext.h"
#include "zduplexat.h"
#include "zfindfile.h"
#include "zformat.h"
#include "zlinefile.h"
#include "zsio.h"
#include "ztcpip.h"
#include "ztext.h"
#include "zucontext.h"
#include "zureport.h"
#include "zusbf.h"

#include "osclock.h"
#include "osprocess.h"

#include <cstring>

namespace
{

constexpr u32 kComParameter = 1152; // 115,200 baud, 8N1
// Reply wait of a script command; a command ending in '_' gets the long wait instead.
constexpr u32 kScriptWaitMs = 5000;
constexpr u32 kLongScriptWaitMs = 60000;

const char* const kUsage[] = {
    "\r\nUsage:\r\n",
    "  VokXLoad /Sw1 /SwN DataImageToLoad[.Xmd]\r\n\r\n",
    "Where:\r\n",
    "  /Sw1 .. /SwN - Possible switches 1 to N\r\n",
    "  DataImageToLoad   - Firmware filename\r\n\r\n",
    "Valid switches are:\r\n",
    "  /Com:N            - Use serial communication port number N\r\n",
    "  /UsbF:N           - Use FTDI USB device number N\r\n",
    "  /UsbSn:SerNo      - Use FTDI USB device serial number string SerNo\r\n",
    "  /RmtC:URL         - User remote COM port proxy server\r\n",
    "  /Mod:N            - Connect to module number N, 0 by default\r\n",
    "  /Cfg[:File[.cfg]] - Load initial configuration after firmware loading\r\n",
    "  /Cfg[:*]          - Load default, model-dependent configuration\r\n",
    "  /DtrSig           - Generate DTR signature first\r\n",
    "  /BbkSig[:Time]    - Generate boot block call signature first\r\n",
    "  /Type:Keyword     - Specify data type to load\r\n",
    "  /Arm              - ARM boot block mode\r\n",
    "  /RxDump:FileName  - Specify receive data stream dump file\r\n",
    "  /TxDump:FileName  - Specify transmit data stream dump file\r\n",
    "  /PostInit:AtCmd   - Post-initialization AT command, ATZ by default\r\n",
    "  /Object:N         - Specify object number N, 0 by default\r\n",
    "  /NoFc             - Do NOT use flow control, HFC by default\r\n",
    "  /PreDelay:N       - Delay (ms) before any COM port actions\r\n",
    "  /XShow            - Show external configuration info\r\n",
    "  /NoAck:N          - Do not wait for the ACK for the N blocks\r\n",
    "  /RbtAc:CodeStr    - Request reboot with specified reboot action code\r\n",
    "  /PostCmd:AtCmd(s) - Post-load command(s) to execute\r\n",
    "  /ModIdx:N         - Use specified by the index ROM module\r\n",
    "  --                - Every later argument is a file name\r\n",
};

// Case-blind comparison used to find a file whose name differs only in letter case.
bool SameIgnoringCase(const zString& a, const zString& b)
{
    if (a.GetLen() != b.GetLen())
        return false;
    for (u32 i = 0; i < a.GetLen(); ++i)
        if (zToUpper(a.GetPtr()[i]) != zToUpper(b.GetPtr()[i]))
            return false;
    return true;
}

zString Decimal(u32 value)
{
    zString text;
    return zSprintf(text, "%u", value);
}

// An empty /Type is sent as YES in the pre-request.
zString TypeText(const zString& type)
{
    return type.GetLen() != 0 ? type : zString("YES");
}

// Matches a fixed text in a byte stream; a byte that breaks the match is
// tried again as the text's first.
struct StreamMatch {
    const char* text;
    u32 length;
    u32 at = 0;
    bool Take(u8 byte)
    {
        // For "OK" over "OOK": the second 'O' breaks the match and restarts it as the first
        // character, and the 'K' then completes it.
        if (static_cast<u8>(text[at]) != byte)
            at = 0;
        if (static_cast<u8>(text[at]) == byte)
            ++at;
        if (at < length)
            return false;
        // Reset after a hit so the next occurrence is matched from its start.
        at = 0;
        return true;
    }
};

} // namespace

// The object the static callbacks work on; the constructor sets it and the destructor clears it.
XloadProgram* XloadProgram::instance_ = nullptr;

XloadProgram::XloadProgram()
    : table_{
          {"Com", &com_, 0, 1, 9, "0", "Serial communication port number", 0},
          {"UsbF", &usbF_, 0, 0, 99, "0", "FTDI USB device number", 0},
          {"UsbSn", &usbSn_, zcfString, 1, 15, "", "FTDI USB device serial number string", 0},
          {"RmtC", &rmtC_, zcfString, 0, 99, "", "User remote COM port proxy server", 0},
          {"Mod", &mod_, 0, 0, 7, "0", "Module number", 0},
          {"Cfg", &cfg_, zcfString, 0, 79, "", "Initial configuration script file", 0},
          {"DtrSig", nullptr, 0, 0, 0, "", "Generate DTR signature first", 0},
          {"BbkSig", &bbkSig_, 0, 0, 99, "30", "Generate boot block call signature first", 0},
          {"Type", &type_, zcfString, 0, 79, "", "Data type key word", 0},
          {"RxDump", &rxDumpName_, zcfString, 0, 79, "", "Rx stream dump file name", 0},
          {"TxDump", &txDumpName_, zcfString, 0, 79, "", "Tx stream dump file name", 0},
          {"Arm", nullptr, 0, 0, 0, "", "ARM boot block mode", 0},
          {"PostInit", &postInit_, zcfString, 0, 99, "*", "Post-initialization string", 0},
          {"Object", &object_, 0, 0, 99, "0", "Specify object code", 0},
          {"NoFc", &noFc_, zcfFlag, 0, 1, "", "Do not use flow control", 0},
          {"PreDelay", &preDelay_, 0, 0, 9999, "0", "Delay before any COM port actions", 0},
          {"XShow", &xShow_, zcfFlag, 0, 1, "", "Show external configuration info", 0},
          {"NoAck", &noAck_, 0, 0, 9999, "0", "Do not wait ACK for the specified N of blocks", 0},
          {"RbtAc", &rbtAc_, zcfString, 0, 4, "", "Reboot with specified reboot action code", 0},
          {"PostCmd", &postCmd_, zcfString, 0, 79, "", "Post-load command(s) to execute", 0},
          {"ModIdx", &modIdx_, 0, 0, 99, "0", "Use specified by the index ROM module", 0},
          {"PrcErr", &prcErr_, zcfFlag, 0, 1, "", "Output percents to the StdErr", 0},
          {"MgrMode", &mgrMode_, zcfFlag, 0, 1, "", "XMI manager cooperative mode", 0},
          {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0},
      }
{
    instance_ = this;
}

XloadProgram::~XloadProgram()
{
    delete image_;
    delete rxDumpFile_;
    delete txDumpFile_;
    // The channel is deleted only when OpenChannel created it.
    if (ownChannel_)
        delete channel_;
    if (instance_ == this)
        instance_ = nullptr;
}

zString XloadProgram::DefaultExt(const zString& name, const char* extension)
{
    u32 dot = 0;
    // A name that already has an extension is used as given.
    if (zExtPos(name, dot))
        return name;
    zString wanted;
    zDefaultExt(wanted, name, extension);
    if (zFileExists(wanted))
        return wanted;
    // Windows finds fw.xmd for fw.Xmd; so must we, among the folder's files.
    zString folder, base;
    zFilePath(folder, wanted);
    zFileNameExt(base, wanted);
    // Whether the given name carried a folder decides if the found name comes back with the folder
    // prefix or bare.
    bool hasFolder = name.PosCh('/') != 0xFFFFFFFFu || name.PosCh('\\') != 0xFFFFFFFFu;
    zFindFile find(folder + "*", 0, 1);
    zString best;
    while (find.Search()) {
        if (!SameIgnoringCase(find.entryName, base))
            continue;
        // Among several case variants, the first in byte order wins, so "FW.xmd" is chosen over
        // "fw.xmd".
        if (best.GetLen() == 0 || strcmp(find.entryName.GetPtr(), best.GetPtr()) < 0)
            best = find.entryName;
    }
    // With no case-blind match, the default-extension name returns unchanged for the caller to
    // open.
    if (best.GetLen() == 0)
        return wanted;
    return hasFolder ? folder + best : best;
}

void XloadProgram::Usage(i32 exitCode)
{
    for (const char* line : kUsage)
        zPrintf("%s", line);
    if (exitCode != -1)
        ZuClose(static_cast<u32>(exitCode), 0);
}

void XloadProgram::StatusLine(const zString& caption)
{
    // Device text collected since the last status line is printed first, so it does not split a
    // caption.
    ShowDeviceOutput(0);
    XmPlainStatusLine(caption);
}

void XloadProgram::OnStatusLine(const zString& caption)
{
    // Static entry for XmDialogue's status line, routed to the current instance.
    instance_->StatusLine(caption);
}

void XloadProgram::ParseArgs()
{
    ZuContext& c = *zuContext;
    if (c.argc < 2)
        Usage(1);
    zConfig config(table_);
    zString switches, first, second;
    u32 names = config.SortArgs(c.argc, c.argv, 1, switches, first, second);
    if (names >= 2) {
        // A one-digit second name from 1 to 9 is a port number, so "fw 3" becomes /Com:3; anything
        // else, or a third name, is fatal.
        bool digit = second.GetLen() == 1 && second.GetPtr()[0] >= '1' && second.GetPtr()[0] <= '9';
        if (!digit || names > 2)
            ZuFatal("More than one file name specified in command line: \"" + first + "\" and \"" +
                    second + "\"");
        switches += " /Com:" + second;
    }
    if (names >= 1)
        imageName_ = DefaultExt(first, "Xmd");
    zString error = config.ParseCmd(switches);
    if (error.GetLen() != 0)
        ZuFatal(error);
    // Absent switches get kXloadNotGiven, so a given 0 (USB device 0, module 0, 0 signature
    // passes) stays distinct from none.
    if (!(config.GetAttr("UsbF") & zcfGiven))
        usbF_ = kXloadNotGiven;
    if (!(config.GetAttr("ModIdx") & zcfGiven))
        modIdx_ = kXloadNotGiven;
    if (!(config.GetAttr("BbkSig") & zcfGiven))
        bbkSig_ = kXloadNotGiven;
    if (!(config.GetAttr("Mod") & zcfGiven))
        mod_ = kXloadNotGiven;
    // These two rows have no target variable; only whether they were given counts.
    dtrSig_ = (config.GetAttr("DtrSig") & zcfGiven) ? 1 : 0;
    arm_ = (config.GetAttr("Arm") & zcfGiven) ? 1 : 0;
}

void XloadProgram::OnDleCode(u8 code)
{
    instance_->dleCodes_ += static_cast<char>(code);
}

void XloadProgram::OnDeviceText(zString* text)
{
    std::vector<zString>& lines = instance_->deviceLines_;
    // A piece joins the last entry until that entry holds a newline, so text split across
    // callbacks stays one line.
    if (!lines.empty() && lines.back().PosCh('\n') == 0xFFFFFFFFu)
        lines.back() += *text;
    else
        lines.push_back(*text);
}

void XloadProgram::OnRxDump(const u8* bytes, u32 count)
{
    if (instance_->rxDumpFile_ && count)
        instance_->rxDumpFile_->Write(bytes, count);
}

void XloadProgram::OnTxDump(const u8* bytes, u32 count)
{
    if (instance_->txDumpFile_ && count)
        instance_->txDumpFile_->Write(bytes, count);
}

void XloadProgram::ShowDeviceOutput(u32 lineStart)
{
    if (dleCodes_.GetLen() != 0) {
        // With lineStart 1 the output begins with a line break before the first item printed.
        if (lineStart == 1)
            zPrintf("\r\n");
        zPrintf("* Received <DLE> codes: ");
        for (u32 i = 0; i < dleCodes_.GetLen(); ++i)
            zPrintf("%02Xh, ", static_cast<u8>(dleCodes_.GetPtr()[i]));
        zPrintf("Done.\r\n");
        dleCodes_ = "";
    }
    bool first = lineStart == 1;
    while (!deviceLines_.empty()) {
        zString line = deviceLines_.front();
        deviceLines_.erase(deviceLines_.begin());
        // Line feeds are dropped and carriage returns end lines. "ab\r\ncd" prints ">> ab" and
        // keeps "cd" pending until its own CR arrives.
        for (u32 i = 0; i < line.GetLen(); ++i)
            if (line.GetPtr()[i] != '\n')
                pendingText_ += line.GetPtr()[i];
        u32 cr;
        while ((cr = pendingText_.PosCh('\r')) != 0xFFFFFFFFu) {
            if (first) {
                zPrintf("\r\n");
                first = false;
            }
            zString part = pendingText_;
            part.DExpand(cr, 0);
            zPrintf(">> %S\r\n", part);
            pendingText_.Delete(0, cr + 1);
        }
    }
}

void XloadProgram::ExitCleanup()
{
    // Both the pre-report hook and Main call this; the flag makes any later call do nothing.
    if (cleanedUp_)
        return;
    cleanedUp_ = true;
    ShowDeviceOutput(1);
    // Text the channel still holds without a closing CR is printed with the pending rest, marked
    // "<< ..." as unfinished.
    if (channel_)
        pendingText_ += channel_->deviceText;
    if (pendingText_.GetLen() != 0)
        zPrintf("\r\n>> %S<< ...\r\n", pendingText_);
    pendingText_ = "";
    if (channel_) {
        // The dump callbacks are detached before their files are deleted.
        channel_->rxDump = nullptr;
        channel_->txDump = nullptr;
    }
    delete rxDumpFile_;
    rxDumpFile_ = nullptr;
    delete txDumpFile_;
    txDumpFile_ = nullptr;
}

void XloadProgram::OnPreReport(u32* kind)
{
    if (!instance_)
        return;
    if (kind && *kind == ZU_KIND_WARNING) {
        // The run goes on: its dumps stay open, the hook stays armed.
        instance_->ShowDeviceOutput(1);
        // Re-installed so a later report still reaches this hook.
        zuContext->preReportHook = OnPreReport;
        return;
    }
    // Any report other than a warning flushes device output and closes the dumps first.
    instance_->ExitCleanup();
}

void XloadProgram::PreDelay(u32 ms)
{
    StatusLine("Pre-delaying");
    LoaderProgress progress('P', mgrMode_, prcErr_);
    progress.Start();
    // 1000 ms becomes four 300 ms sleeps, 1200 ms in all; each Update reports the time before its
    // own sleep, so 30, 60 and 90 percent show before End writes 100.
    for (u32 elapsed = 0; elapsed < ms; elapsed += 300) {
        OsSleep(300);
        progress.Update(elapsed, ms);
    }
    progress.End();
    zPrintf("Done\r\n");
}

void XloadProgram::OpenImage()
{
    if (imageName_.GetLen() == 0)
        Usage(1);
    StatusLine("Opening source file \"" + imageName_ + "\"");
    image_ = new zFile(imageName_, zfRead);
    moduleStart_ = 0;
    moduleSize_ = image_->Size();
    if (modIdx_ != kXloadNotGiven) {
        XCfgSelectModule(*image_, modIdx_, moduleStart_, moduleSize_);
        XCfgCheckFits(*image_, modIdx_, moduleStart_, moduleSize_);
    }
    zPrintf("Done.\r\n");
    if (xShow_)
        XCfgShow(*image_, moduleStart_);
}

void XloadProgram::OpenChannel()
{
    // The first of /Com, /UsbF, /UsbSn and /RmtC that is given picks the channel; the rest are
    // ignored.
    if (com_ != 0) {
        StatusLine("Opening serial port #" + Decimal(com_));
        zSio* sio = new zSio;
        channel_ = sio;
        ownChannel_ = true;
        sio->Open(com_, kComParameter);
    } else if (usbF_ != kXloadNotGiven) {
        StatusLine("Opening FTDI USB device #" + Decimal(usbF_));
        zUsbF* usb = new zUsbF;
        channel_ = usb;
        ownChannel_ = true;
        // usb_ quiets the channel during the boot-block burst and lets a channel error there skip
        // the load.
        usb_ = 1;
        usb->Open(usbF_, ZU_USBF_BY_INDEX);
    } else if (usbSn_.GetLen() != 0) {
        StatusLine("Opening FTDI USB device by S/N=" + usbSn_);
        zUsbF* usb = new zUsbF;
        channel_ = usb;
        ownChannel_ = true;
        usb_ = 1;
        // The serial number is passed as the address of its text, in Open's integer argument.
        usb->Open(reinterpret_cast<uintptr_t>(usbSn_.GetPtr()), ZU_USBF_BY_SERIAL);
    } else if (rmtC_.GetLen() != 0) {
        StatusLine("Opening TCP \"" + rmtC_ + "\"");
        zTcpIp* tcp = new zTcpIp;
        channel_ = tcp;
        ownChannel_ = true;
        zString error = tcp->Open(rmtC_, kTcpIpDefaultPort);
        if (error.GetLen() != 0)
            ZuFatal(error);
        // Reached only with /Com absent, so com_ is 0 here.
        tcp->EmulateSio(1, com_, kComParameter);
        tcp->DropInput(0, 100);
    } else {
        ZuFatal("Neither /Com, /UsbF nor /RmtC switches specified");
    }
}

void XloadProgram::SetUpChannel()
{
    // Flow control is turned off in ARM boot block mode as well as with /NoFc.
    if (arm_ || noFc_)
        channel_->SetFc(0);
    channel_->onDeviceText = OnDeviceText;
    channel_->onDleCode = OnDleCode;
    if (rxDumpName_.GetLen() != 0) {
        zString name;
        rxDumpFile_ = new zFile(zDefaultExt(name, rxDumpName_, "Dmp"), zfCreate | zfWrite);
        channel_->rxDump = OnRxDump;
    }
    if (txDumpName_.GetLen() != 0) {
        zString name;
        txDumpFile_ = new zFile(zDefaultExt(name, txDumpName_, "Dmp"), zfCreate | zfWrite);
        channel_->txDump = OnTxDump;
    }
    zPrintf("Done.\r\n");
}

void XloadProgram::SelectModule()
{
    StatusLine("Selecting module #" + Decimal(mod_));
    InitModem(*channel_, 0);
    channel_->dtrPulse = 0;
    channel_->Command("ATTA" + Decimal(mod_));
    channel_->WaitFor("READY", 2, 0, 0);
    zPrintf("Done.\r\n");
}

u32 XloadProgram::DtrSignature()
{
    StatusLine("Generating DTR signature");
    zPrintf("%2u/%2u", 0u, kXloadDtrPasses);
    StreamMatch ack{kVokDtrSignatureAck, kVokDtrSignatureAckLength};
    // Each pass lowers and raises DTR, with a break pulse after each change and 50 ms per step,
    // then reads byte by byte while bytes come, looking for the ack text.
    for (u32 pass = 1; pass <= kXloadDtrPasses; ++pass) {
        channel_->DropDtr(0);
        channel_->DropBreak(1);
        OsSleep(50);
        channel_->DropBreak(0);
        OsSleep(50);
        channel_->DropDtr(1);
        channel_->DropBreak(1);
        OsSleep(50);
        channel_->DropBreak(0);
        OsSleep(50);
        zPrintf("\b\b\b\b\b%2u/%2u", pass, kXloadDtrPasses);
        u8 b = 0;
        while (channel_->Read(&b, 1, 2, 0) == 1) {
            if (ack.Take(b)) {
                // Input after the ack is discarded, so it does not reach the steps that follow.
                channel_->DropInput(0, 100);
                zPrintf(", Done.\r\n");
                return 1;
            }
        }
    }
    channel_->DropInput(0, 100);
    zPrintf(", No reply.\r\n");
    return 0;
}

XloadBbk XloadProgram::BootBlockSignature(u32 passes)
{
    StatusLine("Generating boot block call signature");
    if (usb_)
        channel_->quiet = 1;
    channel_->SetFc(0);
    zData burst;
    // The burst is kXloadBurstSize fill bytes, sent whole on each pass.
    burst.DExpand(kXloadBurstSize, kVokBootBlockFill);
    zPrintf("%2u/%2u", 0u, passes);
    XloadBbk result = XloadBbk::kNoReply;
    u32 at = 0;
    u32 complete = 0;
    u8 reply[1000];
    // passes 0 repeats until a reply or a channel error; the /BbkSig default is 30.
    for (u32 pass = 1; result == XloadBbk::kNoReply && (passes == 0 || pass <= passes); ++pass) {
        channel_->DropInput(0, 0);
        channel_->Write(burst.Data(), kXloadBurstSize, 1, 10000);
        for (;;) {
            u32 n = channel_->Read(reply, sizeof reply, 3, 300);
            if (channel_->GetErrorCode() != 0) {
                zPrintf(", Code=%u.\r\n", channel_->GetErrorCode());
                result = XloadBbk::kChannelError;
                break;
            }
            if (n == 0)
                break;
            for (u32 i = 0; i < n && result == XloadBbk::kNoReply; ++i) {
                // at and complete persist across reads and passes, so a reply split between reads
                // still matches. The position kVokBootBlockReplyAny accepts any byte. A mismatch
                // also resets the count of whole replies, so kVokBootBlockReplyCount replies must
                // come back to back.
                bool match = at == kVokBootBlockReplyAny || reply[i] == kVokBootBlockReply[at];
                if (!match) {
                    at = 0;
                    complete = 0;
                    match = reply[i] == kVokBootBlockReply[0];
                }
                if (!match)
                    continue;
                if (++at < sizeof kVokBootBlockReply)
                    continue;
                at = 0;
                if (++complete >= kVokBootBlockReplyCount) {
                    zPrintf(", Done.\r\n");
                    result = XloadBbk::kDetected;
                }
            }
            if (result != XloadBbk::kNoReply)
                break;
        }
        if (result == XloadBbk::kNoReply)
            zPrintf("\b\b\b\b\b%2u/%2u", pass, passes);
    }
    if (result == XloadBbk::kNoReply)
        zPrintf(", No reply.\r\n");
    // Unless the channel failed, flow control is restored (without /NoFc), and input is drained in
    // 100 ms steps until one drain returns 100 bytes or fewer.
    if (result != XloadBbk::kChannelError) {
        if (!noFc_)
            channel_->SetFc(2);
        u32 n;
        do {
            OsSleep(100);
            n = channel_->DropInput(0, 100);
        } while (n > 100);
    }
    channel_->quiet = 0;
    return result;
}

void XloadProgram::PreRequest()
{
    StatusLine("Pre-requesting internal device loader");
    // With /Object:2 and no /Type the line is "AATL2=YES".
    zString text = "AATL" + Decimal(object_) + "=" + TypeText(type_);
    zPrintf("I");
    WriteLn(*channel_, text, 0, 0);
    OsSleep(100);
    channel_->Write("J", 1, 0, 0);
    zPrintf("R, ");
    zPrintf("Done.\r\n");
}

u32 XloadProgram::WaitReboot()
{
    StreamMatch reboot{"DEV_REBOOT\r\n", 12};
    StreamMatch end{"LOAD_END\r\n", 10};
    const u32 start = ZuClock();
    for (;;) {
        u8 b = 0;
        channel_->quiet = 1;
        u32 n = channel_->Read(&b, 1, 2, 0);
        channel_->quiet = 0;
        if (n == 1) {
            // Bytes are upper-cased first, so "dev_reboot" matches as well.
            b = static_cast<u8>(zToUpper(static_cast<char>(b)));
            // Both matchers see every byte before the test, so neither falls behind the stream.
            bool a = reboot.Take(b);
            bool e = end.Take(b);
            if (a || e)
                return 1;
        }
        // The deadline is checked after every read, so a device that keeps sending other text
        // still times out.
        if (ZuClock() - start >= kXloadRebootTicks)
            return 0;
    }
}

void XloadProgram::RunCommand(const zString& command)
{
    // A trailing '_' marks a slow command: "AT&W_" waits 60 s for OK instead of 5 s.
    bool slow = command.GetLen() != 0 && command.GetPtr()[command.GetLen() - 1] == '_';
    StatusLine("Command: \"" + command + "\"" + (slow ? " (60 sec.)" : ""));
    channel_->Command(command);
    channel_->WaitFor("OK", 0, 1, slow ? kLongScriptWaitMs : kScriptWaitMs);
    zPrintf("OK.\r\n");
    ShowDeviceOutput(0);
}

void XloadProgram::RunScript(const zString& command)
{
    if (command.GetLen() != 0) {
        RunCommand(command);
        return;
    }
    u32 position = 0;
    for (;;) {
        zString token = zNextToken(cfg_, ',', position);
        // Empty tokens between commas are skipped; the loop ends only once the position reaches
        // the end of /Cfg.
        if (token.GetLen() == 0) {
            if (position >= cfg_.GetLen())
                break;
            continue;
        }
        // Each script name gets .Cfg when it has no extension, and is found case-blind like the
        // image.
        zString name = DefaultExt(token, "Cfg");
        StatusLine("Opening script file \"" + name + "\"");
        zLineFile script(name, zfRead);
        zPrintf("Done.\r\n");
        zString line;
        // Each line the reader returns is run as one command and waited on for OK.
        while (zFileReadCfgLine(script, line, ';', nullptr))
            RunCommand(line);
    }
}

void XloadProgram::PostLoad(u32 nak, u32 tmo, u32 res, u32 duration, bool loaded)
{
    StatusLine("Waiting for the device reset");
    zPrintf(WaitReboot() ? "Ok, " : "Tmo, ");
    // ARM mode and an empty /PostInit wait a fixed second instead of initialising the modem.
    if (!arm_ && postInit_.GetLen() != 0)
        InitModem(*channel_, 1);
    else
        OsSleep(1000);
    zPrintf("Done.\r\n");
    delete image_;
    image_ = nullptr;
    // /PostCmd runs as a single command, while the empty argument makes RunScript work through the
    // /Cfg script files.
    if (postCmd_.GetLen() != 0)
        RunScript(postCmd_);
    if (cfg_.GetLen() != 0)
        RunScript("");
    OsSleep(300);
    if (postInit_.GetLen() != 0)
        channel_->DropInput(0, 100);
    // De-selection needs both a selected module and a post-init string.
    if (mod_ != kXloadNotGiven && postInit_.GetLen() != 0) {
        StatusLine("De-selecting module #" + Decimal(mod_));
        OsSleep(300);
        channel_->DropInput(0, 100);
        channel_->dtrPulse = 1;
        channel_->DropDtr(2);
        channel_->WaitFor("OK", 1, 0, 0);
        zPrintf("Done.\r\n");
        StatusLine("Resetting main board");
        // The default "*" initialises the modem; any other text is sent as is with a CR.
        if (postInit_ == "*")
            InitModem(*channel_, 1);
        else
            WriteS(*channel_, postInit_ + "\r", 0, 0);
        zPrintf("Done.\r\n");
    }
    // A reboot run sends no data: it has no rate to show.
    u32 cps = 0;
    if (loaded)
        cps = static_cast<u32>(moduleSize_ * 100 / (duration ? duration : 1));
    StatusLine("Load success. NAK:TMO:RES:CPS counts are");
    zPrintf("%u:%u:%u:%u\r\n", nak, tmo, res, cps);
}

void XloadProgram::Main()
{
    zPrintf("*** VOK firmware X-Modem loader V3.30 ***\r\n");
    zPrintf("*** Firmware modules over COM ports, USB and remote COM ports ***\r\n");
    ZuInit(0, 0x80);
    // Armed first, so any fatal report from here on runs ExitCleanup.
    zuContext->preReportHook = OnPreReport;
    ParseArgs();
    if (mgrMode_)
        zuContext->outputHook = ManagerMessageHook;
    if (rbtAc_.GetLen() == 0)
        OpenImage();
    OpenChannel();
    SetUpChannel();
    if (preDelay_ > 0)
        PreDelay(preDelay_);
    else
        OsSleep(300);
    if (mod_ != kXloadNotGiven)
        SelectModule();
    if (dtrSig_)
        DtrSignature();
    bool skipLoad = false;
    if (bbkSig_ != kXloadNotGiven)
        skipLoad = BootBlockSignature(bbkSig_) == XloadBbk::kChannelError && usb_;
    if (!skipLoad) {
        // The pre-request is sent only when neither ARM mode nor a boot-block signature is in use.
        if (!arm_ && bbkSig_ == kXloadNotGiven)
            PreRequest();
        XmOptions options;
        options.arm = arm_;
        options.noAck = noAck_;
        options.object = object_;
        options.type = type_;
        options.rbtAc = rbtAc_;
        options.mgrMode = mgrMode_;
        options.prcErr = prcErr_;
        XmDialogue dialogue(*channel_, options, image_, moduleStart_, moduleSize_);
        dialogue.statusLine = OnStatusLine;
        dialogue.Run();
        // A /RbtAc run opens no image, so PostLoad shows no rate for it.
        bool loaded = rbtAc_.GetLen() == 0;
        PostLoad(dialogue.nakCount, dialogue.tmoCount, dialogue.restartCount,
                 dialogue.loadEnd - dialogue.loadStart, loaded);
    }
    ExitCleanup();
    // Disarmed after the cleanup, so later reports no longer call into this object.
    zuContext->preReportHook = nullptr;
    if (ownChannel_)
        delete channel_;
    channel_ = nullptr;
    ZuClose(0, 0);
    OsExitProcess(0);
}
