/*
 * Carries out one firmware update in the worker thread. Execute waits, runs the pre-check for the
 * job's interface (UDP echo, COM modem lines, none for USB), stops the main window's session, runs
 * the matching flow and then enables OK. Loader runs get forward_ as their view, so their status
 * and progress also land in StatusText_ and Progress_. Between runs the flows probe the unit over
 * their own sockets and channels and sleep on clock_. LocalUdpPort_, set by the UDP pre-check, is
 * shared by the UDP module runs and the echo polls.
 */
#include "tupdateworker.h"

#include "loaderrun.h"
#include "znethelpers.h"
#include "zfindfile.h"
#include "zformat.h"
#include "zureport.h"

#include <cstring>
#include <memory>

namespace
{

constexpr u32 kStartDelayMs = 500;
constexpr u32 kReplyWaitMs = 3000;
// Each echo poll waits up to kReplyWaitMs for a reply and then kEchoPauseMs, so 50 unanswered
// polls take about 50 × (3 + 1) s = 200 s.
constexpr u32 kEchoPolls = 50;
constexpr u32 kEchoPauseMs = 1000;
constexpr u32 kSetupAttempts = 3;
constexpr u32 kProbeMs = 1000;
constexpr u32 kComEntryPauseMs = 1000;
constexpr u32 kComResetBeforeMs = 500;
constexpr u32 kComResetAfterMs = 5000;
constexpr u32 kUsbFirstPauseMs = 7000;
constexpr u32 kUsbEntryPauseMs = 7000;
constexpr u32 kUsbResetBeforeMs = 5000;
constexpr u32 kUsbResetAfterMs = 7000;
constexpr u32 kModules = 2;

constexpr u32 kModemCts = 0x10;
constexpr u32 kModemRing = 0x40;

constexpr char kUpdated[] = "Firmware updated successfully.";
constexpr char kSetupEntered[] = "Setup Mode Entered, preparing to load firmware";
constexpr char kResetting[] = "Resetting device...";
constexpr char kReplyPrefix[] = "VOK_OS_DEVICE=";
constexpr char kFirmwareKey[] = "Sender=IpAcp";
constexpr char kSetupKey[] = "Sender=StpMode";
// The value Pos returns when the key is absent.
constexpr u32 kNotFound = 0xFFFFFFFFu;

zString PortText(u32 ip)
{
    zString text;
    return zSprintf(text, "%S:%u", zIpToStr(ip), kUpdateUdpPort);
}

bool Contains(const zString& text, const char* key)
{
    return text.Pos(key) != kNotFound;
}

// Closes the socket on every way out.
class Socket
{
public:
    Socket(TUpdateNet& net, OsSocket s) : net_(net), s_(s) {}
    ~Socket()
    {
        // A socket whose creation failed is not closed.
        if (s_ != OS_INVALID_SOCKET)
            net_.Close(s_);
    }
    // Copying is deleted so each socket is closed exactly once, by its one owner.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    OsSocket Get() const { return s_; }

private:
    TUpdateNet& net_;
    OsSocket s_;
};

void CloseChannel(std::unique_ptr<zDuplex>& channel)
{
    // Only a handle that actually opened is closed; the pointer is reset either way, so the same
    // unique_ptr can take the next OpenCom or OpenUsb result.
    if (channel) {
        if (channel->handleOpen)
            channel->Close();
        channel.reset();
    }
}

// Whatever the unit answers is recorded in the channel, never fatal.
bool Opened(const std::unique_ptr<zDuplex>& channel)
{
    // A null channel (OpenUsb when the USB library cannot be used), an open error code or any
    // recorded error text all count as not opened.
    if (!channel)
        return false;
    channel->quiet = 1;
    return channel->GetErrorCode() == 0 && channel->errText.GetLen() == 0;
}

} // namespace

TUpdateWorker::TUpdateWorker(TUpdateView& view, TLoaderRunner& runner, TUpdateNet& net,
                             TUpdateChannels& channels, TUpdateClock& clock)
    : view_(view), runner_(runner), net_(net), channels_(channels), clock_(clock)
{
}

void TUpdateWorker::SetExpectedHwVersion(const TDeviceHwVersion& version)
{
    Expected_ = version;
}

void TUpdateWorker::SetStatus(const zString& text)
{
    StatusText_ = text;
    view_.SetStatus(text);
}

void TUpdateWorker::SetCaption(const zString& text)
{
    // The caption also becomes StatusText_, so a flow that returns before any status leaves its
    // caption as the last text.
    StatusText_ = text;
    view_.SetCaption(text);
}

void TUpdateWorker::SetProgress(u32 value)
{
    Progress_ = value;
    view_.SetProgress(value);
}

void TUpdateWorker::Execute(const TUpdateJob& job)
{
    clock_.Sleep(kStartDelayMs);
    switch (job.UpdateInterfaceType) {
    case kUpdateUdp:
        // SkipConnCheck 0 means verify: the pre-check then judges the reply; 1 only sends, waits
        // and records the local port.
        if (CheckUdpDevice(job.HostIp, job.SkipConnCheck == 0 ? 1 : 0)) {
            view_.SyncStopConnection();
            UpdateFlowUdp(job.HostIp, job.Password, job.ProgramFolder, job.ImagePath);
        }
        break;
    case kUpdateComSetup:
        if (CheckComPort(job.ComPort)) {
            view_.SyncStopConnection();
            UpdateFlowComSetup(job.ComPort, job.ProgramFolder, job.ImagePath);
        }
        break;
    case kUpdateComBootBlock:
        if (CheckComPort(job.ComPort)) {
            view_.SyncStopConnection();
            UpdateFlowComBootBlock(job.ComPort, job.ProgramFolder, job.ImagePath);
        }
        break;
    // USB has no pre-check; the flow itself checks the serial number and probes the device.
    case kUpdateUsbSetup:
        view_.SyncStopConnection();
        UpdateFlowUsbSetup(job.ProgramFolder, job.ImagePath, job.UsbSerial);
        break;
    default: {
        zString text;
        ZuFatal(zSprintf(text, "Undefined target interface type in TUpdateThread: %04X",
                         job.UpdateInterfaceType));
    }
    }
    // Reached after each of the four interfaces, whether its pre-check or flow failed or
    // succeeded, so the operator can close the dialog with OK.
    view_.SyncEnableOk();
}

bool TUpdateWorker::ReplyMatches(const zString& reply) const
{
    zString prefix;
    // With letters 'A', 'B' and numbers 1, 2, 3 the prefix is "VOK_OS_DEVICE=AB.1.2.3".
    zSprintf(prefix, "%s%c%c.%u.%u.%u", kReplyPrefix, Expected_.letters[0], Expected_.letters[1],
             Expected_.numbers[0], Expected_.numbers[1], Expected_.numbers[2]);
    const u32 n = prefix.GetLen();
    // The length check comes first so memcmp never reads past a shorter reply.
    if (reply.GetLen() < n || memcmp(reply.GetPtr(), prefix.GetPtr(), n) != 0)
        return false;
    // The version is a whole number: 3 is not the start of 30.
    const char next = reply.GetLen() > n ? reply.GetPtr()[n] : 0;
    // E.g. "…AB.1.2.3" and "…AB.1.2.3 x" match but "…AB.1.2.30" does not: the byte after the
    // prefix must not be a digit, and the end of the reply counts as 0.
    return !(next >= '0' && next <= '9');
}

bool TUpdateWorker::iExchange(OsSocket s, u32 ip, zString& reply)
{
    // Cleared first, so a timeout returns true with an empty reply, which each caller treats as no
    // answer.
    reply = "";
    // sizeof minus 1 leaves out the terminating zero.
    if (!net_.SendTo(s, kUpdateEchoRequest, sizeof kUpdateEchoRequest - 1, ip, kUpdateUdpPort)) {
        SetStatus("Error: Could not send UDP enumeration request to " + PortText(ip) + " -- " +
                  net_.ErrorText());
        return false;
    }
    // The socket stays unconnected (the unit may not answer at all); what
    // comes from any other address is dropped, and the wait goes on.
    const u32 start = clock_.NowMs();
    for (;;) {
        // Unsigned subtraction keeps the elapsed time right when the 32-bit clock wraps between
        // the two reads.
        const u32 waited = clock_.NowMs() - start;
        if (waited >= kReplyWaitMs)
            return true;
        // Only the time left is waited: after 1200 ms spent on foreign datagrams the next wait is
        // 1800 ms, so the exchange ends by about kReplyWaitMs in total.
        const int ready = net_.Wait(s, kReplyWaitMs - waited);
        if (ready < 0) {
            SetStatus("Error: UDP Select() error during enumeration accessing " + PortText(ip) +
                      " -- " + net_.ErrorText());
            return false;
        }
        // Silence until the deadline is not an error: true with the empty reply.
        if (ready == 0)
            return true;
        char buffer[kUpdateReplyMax + 1];
        u32 fromIp = 0, fromPort = 0;
        // At most kUpdateReplyMax bytes are read, leaving room for the terminating zero written at
        // buffer[got].
        const i32 got = net_.RecvFrom(s, buffer, kUpdateReplyMax, fromIp, fromPort);
        if (got < 0) {
            SetStatus("Error: Unable to receive UDP reply from " + PortText(ip) + " -- " +
                      net_.ErrorText());
            return false;
        }
        if (fromIp != ip)
            continue;
        buffer[got] = 0;
        reply = buffer;
        return true;
    }
}

u32 TUpdateWorker::CheckUdpDevice(u32 ip, u32 verify)
{
    // Reset first, so any failed check leaves LocalUdpPort_ at 0.
    LocalUdpPort_ = 0;
    const zString ipText = zIpToStr(ip);
    SetStatus("Checking " + ipText + "...");
    Socket s(net_, net_.Socket());
    if (s.Get() == OS_INVALID_SOCKET) {
        SetStatus("Error: Could not create UDP socket -- " + net_.ErrorText());
        return 0;
    }
    // Port 0 lets the system pick; the chosen number is read back after the exchange.
    if (!net_.Bind(s.Get(), 0)) {
        SetStatus("Error: Could not bind UDP socket -- " + net_.ErrorText());
        return 0;
    }
    zString reply;
    if (!iExchange(s.Get(), ip, reply))
        return 0;
    u32 port = 0;
    if (!net_.LocalPort(s.Get(), port)) {
        SetStatus("Error: Could not get data socket name -- " + net_.ErrorText());
        return 0;
    }
    // Recorded even when verify is 0, since the UDP flow passes it to every module run and
    // QueryUdpDevice binds it again.
    LocalUdpPort_ = port;
    if (!verify) {
        SetStatus("Check disabled, continuing load...");
        return 1;
    }
    zString text;
    if (reply.GetLen() == 0) {
        SetStatus(zSprintf(
            text, "Error: %S:20069 does not respond. Check network connection or firewall.",
            ipText));
        return 0;
    }
    if (!ReplyMatches(reply)) {
        SetStatus(
            zSprintf(text, "Error: Unsupported device detected on %S:\r\n\"%S\"", ipText, reply));
        return 0;
    }
    SetStatus(ipText + " OK, continuing load...");
    return 1;
}

u32 TUpdateWorker::QueryUdpDevice(u32 ip, zString& reply)
{
    Socket s(net_, net_.Socket());
    if (s.Get() == OS_INVALID_SOCKET) {
        SetStatus("Error: Could not create UDP socket -- " + net_.ErrorText());
        return 0;
    }
    // Binds the port recorded by CheckUdpDevice rather than a fresh one; the pre-check's socket
    // was already closed by its Socket destructor.
    if (!net_.Bind(s.Get(), LocalUdpPort_)) {
        SetStatus("Error: Could not bind UDP socket -- " + net_.ErrorText());
        return 0;
    }
    zString text;
    // An empty reply fails here without setting a status, so the echo poll just tries again.
    if (!iExchange(s.Get(), ip, text) || text.GetLen() == 0)
        return 0;
    reply = text;
    return 1;
}

u32 TUpdateWorker::CheckComPort(u32 com)
{
    zString text;
    SetStatus(zSprintf(text, "Checking COM%u", com));
    std::unique_ptr<zDuplex> channel = channels_.OpenCom(com);
    channel->quiet = 1;
    u32 ok = 0;
    // Checked in order: open error, then CTS off, then RING on; only a port passing all three
    // returns 1.
    if (const u32 code = channel->GetErrorCode(); code != 0) {
        zString sys;
        ZuSysErrText(sys, code);
        if (const u32 at = sys.Pos("file"); at != kNotFound)
            sys = sys.Copy(0, at) + "port" + sys.Copy(at + 4, sys.GetLen() - at - 4);
        SetStatus(zSprintf(text, "Error: Cannot open COM%u: %S", com, sys));
    } else if (const u32 modem = channel->GetModemStatus(); (modem & kModemCts) == 0) {
        SetStatus(zSprintf(text, "Error: COM%u state: CTS is not ON (check connection)", com));
    } else if ((modem & kModemRing) != 0) {
        SetStatus(zSprintf(text, "Error: COM%u state: RING is ON (check connection)", com));
    } else {
        SetStatus(zSprintf(text, "COM%u OK, continuing load...", com));
        ok = 1;
    }
    // Closed on every branch before returning, success or not.
    CloseChannel(channel);
    return ok;
}

bool TUpdateWorker::iLoaderPresent(const zString& folder, const char* name)
{
    const zString path = LoaderPath(folder, name);
    if (zFileExists(path))
        return true;
    SetStatus("Error: Could not find loader, \"" + path + "\".\r\nMake sure " + name +
              " is located in the same folder as KdrMgr");
    return false;
}

u32 TUpdateWorker::iRun(const zString& folder, const TLoaderRun& run)
{
    // The flows treat a zero result as a failed run and stop there, keeping the status the loader
    // left.
    return runner_.Run(folder, run, forward_);
}

bool TUpdateWorker::iInSetupMode(zDuplex* channel)
{
    // An "ERROR" answer on the way is recorded in the channel: no setup mode.
    return channel->DetectModem(kProbeMs) == 0 && channel->GetErrorCode() == 0 &&
           channel->errText.GetLen() == 0;
}

void TUpdateWorker::UpdateFlowUdp(u32 ip, const zString& password, const zString& folder,
                                  const zString& image)
{
    SetCaption("Updating Firmware using UDP on " + PortText(ip));
    // Each flow first requires its loader file in the program folder; without it the flow ends
    // with that error and runs nothing.
    if (!iLoaderPresent(folder, kVokTLoadName))
        return;
    // A non-empty text from CheckLoaderPassword is a refusal and becomes the final status.
    if (const zString refusal = CheckLoaderPassword(password); refusal.GetLen() != 0) {
        SetStatus(refusal);
        return;
    }
    // Modules 0 and 1 run in order; the first failing run ends the flow.
    for (u32 m = 0; m < kModules; ++m)
        if (!iRun(folder, UdpModuleRun(folder, ip, password, LocalUdpPort_, image, m)))
            return;
    SetStatus("Checking firmware response...");
    zString text;
    for (u32 i = 1; i <= kEchoPolls; ++i) {
        SetStatus(zSprintf(text, "Checking firmware response (%u/50)...", i));
        zString reply;
        // Any non-empty reply ends the polling; the two keys choose which success text is shown.
        if (QueryUdpDevice(ip, reply)) {
            if (Contains(reply, kFirmwareKey))
                SetStatus(kUpdated);
            else if (Contains(reply, kSetupKey))
                SetStatus(zString(kUpdated) +
                          "\r\nDevice is in setup mode. Please cycle the power");
            return;
        }
        clock_.Sleep(kEchoPauseMs);
    }
    SetStatus("Error: Firmware updated; device does not respond to ECHO requests.");
}

void TUpdateWorker::UpdateFlowComBootBlock(u32 com, const zString& folder, const zString& image)
{
    zString text;
    SetCaption(zSprintf(text, "Updating Firmware on COM%u, BootBlock Mode", com));
    if (!iLoaderPresent(folder, kVokXLoadName))
        return;
    // BootBlock mode is a single loader run with no probe or reset afterwards.
    if (!iRun(folder, ComBootBlockRun(folder, com, image)))
        return;
    SetStatus("OS updated successfully.\r\nPlease do a full firmware upgrade using UDP or Setup "
              "Mode");
}

void TUpdateWorker::UpdateFlowComSetup(u32 com, const zString& folder, const zString& image)
{
    zString text;
    SetCaption(zSprintf(text, "Updating Firmware on COM%u, Setup Mode", com));
    if (!iLoaderPresent(folder, kVokXLoadName))
        return;
    bool setup = false;
    // Up to three attempts; the loop stops after the first whose probe finds setup mode.
    for (u32 n = 1; n <= kSetupAttempts && !setup; ++n) {
        SetStatus(zSprintf(text, "Entering Setup Mode, %u/3", n));
        // The entry run's result is ignored; only the probe after kComEntryPauseMs decides.
        iRun(folder, ComSetupEntryRun(folder, com));
        clock_.Sleep(kComEntryPauseMs);
        std::unique_ptr<zDuplex> channel = channels_.OpenCom(com);
        setup = Opened(channel) && iInSetupMode(channel.get());
        // Closed before the next attempt's entry run or the module runs.
        CloseChannel(channel);
    }
    if (!setup) {
        SetStatus("Error: Cannot enter Setup Mode.\r\nPlease upgrade firmware using the BootBlock "
                  "mode");
        return;
    }
    SetStatus(kSetupEntered);
    for (u32 m = 0; m < kModules; ++m)
        if (!iRun(folder, ComSetupModuleRun(folder, com, image, m)))
            return;
    SetStatus(kResetting);
    clock_.Sleep(kComResetBeforeMs);
    std::unique_ptr<zDuplex> channel = channels_.OpenCom(com);
    // ATX is sent only if the port reopens, yet the success text follows either way after
    // kComResetAfterMs.
    if (Opened(channel))
        channel->Command("ATX");
    CloseChannel(channel);
    clock_.Sleep(kComResetAfterMs);
    SetStatus(kUpdated);
}

void TUpdateWorker::UpdateFlowUsbSetup(const zString& folder, const zString& image,
                                       const zString& serial)
{
    zString text;
    SetCaption(zSprintf(text, "Updating Firmware on USB, S/N:%S, Setup Mode", serial));
    if (!iLoaderPresent(folder, kVokXLoadName))
        return;
    if (const zString refusal = CheckUsbSerial(serial); refusal.GetLen() != 0) {
        SetStatus(refusal);
        return;
    }
    // 7 s before the first attempt, then 7 s after each entry: if all three attempts fail, the
    // loop alone adds 21 s to the first 7.
    clock_.Sleep(kUsbFirstPauseMs);
    bool setup = false;
    for (u32 n = 1; n <= kSetupAttempts && !setup; ++n) {
        SetStatus(zSprintf(text, "Entering Setup Mode, %u/3", n));
        std::unique_ptr<zDuplex> channel = channels_.OpenUsb(serial);
        // The entry run is tried only when the device opens; an unreachable attempt still waits
        // and probes.
        const bool reachable = Opened(channel);
        CloseChannel(channel);
        if (reachable)
            iRun(folder, UsbSetupEntryRun(folder, serial));
        clock_.Sleep(kUsbEntryPauseMs);
        // The same unique_ptr is reused, which is why CloseChannel resets it.
        channel = channels_.OpenUsb(serial);
        setup = Opened(channel) && iInSetupMode(channel.get());
        CloseChannel(channel);
    }
    if (!setup) {
        SetStatus("Error: Cannot enter Setup Mode.\r\nPlease upgrade firmware using the COM-port "
                  "BootBlock mode");
        return;
    }
    SetStatus(kSetupEntered);
    for (u32 m = 0; m < kModules; ++m)
        if (!iRun(folder, UsbSetupModuleRun(folder, serial, image, m)))
            return;
    SetStatus(kResetting);
    clock_.Sleep(kUsbResetBeforeMs);
    std::unique_ptr<zDuplex> channel = channels_.OpenUsb(serial);
    // Unlike the COM flow, a device that cannot be reopened for ATX ends with its own status and
    // no final wait.
    if (Opened(channel)) {
        channel->Command("ATX");
        CloseChannel(channel);
        SetStatus("Reset issued...");
        clock_.Sleep(kUsbResetAfterMs);
        SetStatus(kUpdated);
    } else {
        CloseChannel(channel);
        SetStatus("Firmware updated, error occured resetting device.\r\nCycle power off/on or use "
                  "COM-port update.");
    }
}
