// The outer loop of the session: the session socket, the tear-down at the
// top of each pass, the interface choice, the offline wait, the searches,
// the link start and the identification. Every failure comes back to the
// top; SelectStatusText carries its reason to the interface dialog.
#include "tservicethread.h"

#include "interrogprogress.h"
#include "kdrglobals.h"
#include "osclock.h"
#include "tiothread.h"
#include "ttransport.h"
#include "txmi.h"
#include "xmivariable.h"
#include "zformat.h"
#include "znethelpers.h"
#include "zucontext.h"
#include "zureport.h"
#include "zusbf.h"

namespace
{
// Shown in the interface dialog when the session starts offline; iTop offers the dialog whenever
// SelectStatusText is not empty, so this text also opens it.
constexpr char kSelectInterfaceText[] = "Please select management interface for duplicator";
// Set by iSearchGivesUp when the first search of the thread finds no unit, so the dialog comes up
// with this text in red.
constexpr char kNotFoundText[] = "KDR device not found";

// Adapts the client's interrogation callback to this thread: iIdentify registers it with the
// TServiceThread as user, and each line is passed on to ShowInterrogation.
void InterrogationLine(i32 line, const zString& text, void* user)
{
    static_cast<TServiceThread*>(user)->ShowInterrogation(line, text);
}
} // namespace

// Each pass runs top, connect, identify and main loop in that order. A step returning Top skips
// the rest, and the loop comes round to iTop, which tears down whatever the pass built. Only
// Terminate leaves the loop, and iEndThread then releases the socket, logs and link.
void TServiceThread::Execute()
{
    // The session socket is made once and kept across every reconnect; iTop never closes it.
    iOpenSessionSocket();
    for (;;) {
        TStep step = iTop();
        if (step == TStep::Next)
            step = iConnect();
        if (step == TStep::Next)
            step = iIdentify();
        if (step == TStep::Next)
            step = iMainLoop();
        if (step == TStep::Terminate)
            break;
    }
    iEndThread();
}

void TServiceThread::iOpenSessionSocket()
{
    zWsaInit();
    SessionSocket = OsSocketCreate(OS_SOCK_DGRAM);
    if (SessionSocket == OS_INVALID_SOCKET)
        ZuFatal("Could not create UDP socket -- " + zWsaErrText(0));
    bool bound = false;
    // Ports are tried from sessionBasePort upward, sessionPortTries of them, but never past 65535.
    // For example, base 65534 with 5 tries attempts only 65534 and 65535. The port goes to the
    // bind call through zSwap16.
    for (u32 i = 0; i < config_.sessionPortTries && config_.sessionBasePort + i <= 0xFFFF; ++i) {
        const u16 port = static_cast<u16>(config_.sessionBasePort + i);
        if (OsSocketBind(SessionSocket, config_.bindAddress, zSwap16(port))) {
            SessionPort = port;
            bound = true;
            break;
        }
    }
    if (!bound)
        ZuFatal("Could not bind UDP socket -- " + zWsaErrText(0));
    zString text;
    GuiDeviceLogLine(zSprintf(text, "* UDP port for this session: %u", SessionPort).GetPtr());
    // LastUnitSerialNo starts at 0 for the first USB search. firstAttempt_ lets the first empty
    // search give up once with kNotFoundText. linkLost_ starts clear, so no "lost" error is shown
    // before any link exists.
    LastUnitSerialNo = 0;
    firstAttempt_ = true;
    linkLost_ = false;
    // Starting offline fills the status text so the dialog prompts for an interface. Otherwise the
    // text is empty, and the stored interface is tried without asking.
    SelectStatusText = InterfaceType.load(std::memory_order_acquire) == kInterfaceOffline
                           ? kSelectInterfaceText
                           : "";
    SelectStatusColor = kClWindowTextColour;
}

// The image save is told first, then the client is deleted before the transport it was built on.
// channel_ is left open, so iCheckLink can still read its error text after the link is stopped.
void TServiceThread::iTearDownLink()
{
    // A save cannot go on without its link; what was written stays.
    ImageSave.LinkLost();
    delete client_;
    client_ = nullptr;
    delete Transport;
    Transport = nullptr;
}

// The full tear-down also closes and frees the USB channel. It zeroes passwordReadSeq_, so
// iOnServiceReply ignores any variable value until iIdentify posts a new read.
void TServiceThread::iTearDown()
{
    iTearDownLink();
    if (channel_) {
        channel_->Close();
        delete channel_;
        channel_ = nullptr;
    }
    usbSession_ = false;
    passwordReadSeq_ = 0;
}

// Runs at the start of every pass. It closes the interrogation window and logs, clears DeviceIp
// and tears everything down. It then reports a lost link once, and may offer the interface dialog.
TServiceThread::TStep TServiceThread::iTop()
{
    ShowInterrogation(INTERROG_CLOSE, "");
    CloseLogs();
    GuiSetConnectionText();
    DeviceIp.store(0, std::memory_order_release);
    // A new connection starts from an unknown unit.
    Dispatcher.NewConnection();
    LogLine.Reset();
    iTearDown();
    // Checked right after tear-down, so an ending thread shows neither the lost-link error nor the
    // dialog.
    if (Terminated())
        return TStep::Terminate;
    // linkLost_ is set by iCheckLink for a channel read failure; the error is shown here, once the
    // link is down.
    if (linkLost_) {
        GuiShowError("Connection to KDR1 is lost");
        linkLost_ = false;
        if (Terminated())
            return TStep::Terminate;
    }
    GuiDeviceLogLine("============= Log Started ============");
    GuiInterfaceMenu();
    // The dialog is offered only when no interface change is already pending, and the session is
    // offline or a failure left a status text. For example, after "Cannot resolve address string"
    // the text is set, so the dialog opens. The choice is stored only when SelectInterface returns
    // true; otherwise the previous type and host stay.
    if (InterfaceChanged.load(std::memory_order_acquire) == 0 &&
        (InterfaceType.load(std::memory_order_acquire) == kInterfaceOffline ||
         SelectStatusText.GetLen() != 0)) {
        u32 type = InterfaceType.load(std::memory_order_acquire);
        zString host = GetHostAddress();
        if (ui_.SelectInterface(type, host, SelectStatusText, SelectStatusColor)) {
            InterfaceType.store(type, std::memory_order_release);
            SetHostAddress(host);
        }
    }
    return TStep::Next;
}

// Polls every 200 ms. A taken reselect returns to the top, where the dialog can be offered again;
// termination ends the thread.
TServiceThread::TStep TServiceThread::iWaitForReselect()
{
    while (!Terminated()) {
        if (Request.Take(Rq_Reselect))
            return TStep::Top;
        OsSleep(200);
    }
    return TStep::Terminate;
}

// Offline only waits for a reselect. Both UDP kinds resolve or search for UnitIp and then share
// iStartIp. Every link kind ends in iCheckTransport, which turns a failed transport into a status
// text and a return to the top.
TServiceThread::TStep TServiceThread::iConnect()
{
    const u32 type = InterfaceType.load(std::memory_order_acquire);
    if (type == kInterfaceOffline) {
        GuiStatusText(0, "Offline (select interface to connect)");
        GuiCaption(" (offline)");
        return iWaitForReselect();
    }
    // Interface types are numbered up to kInterfaceUdpHost; any larger value ends the program.
    if (type > kInterfaceUdpHost)
        ZuFatal("Undefined interface type in ServiceThread");
    // The operator's choice is being served: a reselect that asked for it is
    // done with.
    if (InterfaceChanged.exchange(0, std::memory_order_acq_rel) != 0)
        Request.Take(Rq_Reselect);
    TStep step;
    if (type == kInterfaceUsb) {
        step = iConnectUsb();
    } else {
        step = type == kInterfaceUdpSearch ? iSearchUdp() : iResolveHost();
        if (step == TStep::Next)
            step = iStartIp();
    }
    if (step == TStep::Next)
        step = iCheckTransport();
    return step;
}

TServiceThread::TStep TServiceThread::iConnectUsb()
{
    // A non-empty text from zUsbFCheckLib means USB cannot be used at all, so the attempt waits
    // for the operator to pick another interface.
    const zString libraryError = zUsbFCheckLib();
    if (libraryError.GetLen() != 0) {
        GuiSetConnectionText("No DLL");
        GuiShowError("No USB drivers or DLL detected. Please install drivers and reconnect the "
                     "device, or select another (IP) interface.");
        return iWaitForReselect();
    }
    // The search repeats about every 500 ms until a serial is found, a reselect is taken or the
    // thread ends. On the first attempt of the thread, an empty search gives up once with
    // kNotFoundText instead.
    for (;;) {
        GuiCaption(" (USB)");
        GuiStatusText(0, "Searching (USB)...");
        SearchUsbUnits();
        OsSleep(500);
        // An empty UnitSerial string means the search found no unit.
        const bool none = UnitSerial[0] == 0;
        if (iSearchGivesUp(none))
            return TStep::Top;
        if (!none || Terminated())
            break;
    }
    firstAttempt_ = false;
    LastUnitSerialNo = 0;
    if (Terminated())
        return TStep::Terminate;

    // Quiet before the open: a unit that cannot be opened ends this attempt,
    // not the program.
    zUsbF* channel = new zUsbF();
    channel->quiet = 1;
    // The unit is opened by serial, with the address of UnitSerial as the key. On failure the
    // channel is closed and freed here, since channel_ does not own it yet, and the red text makes
    // the next iTop offer the dialog.
    if (!channel->Open(reinterpret_cast<uintptr_t>(UnitSerial), ZU_USBF_BY_SERIAL)) {
        SelectStatusText =
            "Cannot connect with USB unit \"" + zString(UnitSerial) + "\": " + channel->errText;
        SelectStatusColor = kRedColour;
        channel->Close();
        delete channel;
        return TStep::Top;
    }
    // From here channel_ owns the channel, and iTearDown closes and frees it.
    channel_ = channel;
    usbSession_ = true;
    const zString versions = channel_->GetDrvLibVer();
    GuiStatusText(0, "Establishing session over USB...");
    OsSleep(100);
    // A stream transport over the USB channel needs no unit address or socket.
    Transport = new TTransport(TRANSPORT_STREAM, channel_, 0, OS_INVALID_SOCKET, Poster());
    // client_ stays null on failure; iCheckTransport sees the non-zero status and returns to the
    // top before anything uses the client.
    if (Transport->TTransportStatus() != 0)
        return TStep::Next; // the transport check names the reason
    client_ = new TXmi(Transport);
    Transport->SetDumpThread(dumpThread_);
    GuiSetConnectionText("USB");
    ShowInterrogation(INTERROG_LINE_INTERFACE, "USB");
    zString text;
    GuiLogText(0,
               zSprintf(text, "I USB Drv/Lib Version ................... %s", versions).GetPtr());
    return TStep::Next;
}

// Returning true ends this attempt at the top. An empty search on the first attempt sets the red
// "not found" text and clears firstAttempt_, so later passes keep searching instead. A pending
// reselect also gives up, with the text cleared.
bool TServiceThread::iSearchGivesUp(bool none)
{
    if (none && firstAttempt_ && !Terminated()) {
        firstAttempt_ = false;
        SelectStatusText = kNotFoundText;
        SelectStatusColor = kRedColour;
        return true;
    }
    if (Request.Take(Rq_Reselect)) {
        SelectStatusText = "";
        SelectStatusColor = kClWindowTextColour;
        return true;
    }
    return false;
}

// Works like the USB search loop without a pause between searches; a non-zero UnitIp means a unit
// answered.
TServiceThread::TStep TServiceThread::iSearchUdp()
{
    for (;;) {
        GuiCaption(" (auto-UDP)");
        GuiStatusText(0, "Searching local network (UDP)...");
        SearchUdpUnits();
        const bool none = UnitIp.load(std::memory_order_acquire) == 0;
        if (iSearchGivesUp(none))
            return TStep::Top;
        if (!none)
            return TStep::Next;
        if (Terminated())
            return TStep::Terminate;
    }
}

TServiceThread::TStep TServiceThread::iResolveHost()
{
    GuiStatusText(0, "Connecting (UDP)...");
    const zString host = GetHostAddress();
    zTTcpAddr address;
    // On failure the interface is forced offline. The next pass then shows the dialog with the red
    // text, and if the dialog is dismissed it waits offline instead of retrying the same host.
    if (zResolveUrl(host, 0, &address).GetLen() != 0) {
        SelectStatusText = "Cannot resolve address string \"" + host + "\"";
        SelectStatusColor = kRedColour;
        InterfaceType.store(kInterfaceOffline, std::memory_order_release);
        return TStep::Top;
    }
    UnitIp.store(address.ip, std::memory_order_release);
    GuiStatusText(0, "Checking device at " + host + "...");
    return TStep::Next;
}

// For the host interface, the operator's host text is paired with the resolved address in the
// shown text.
zString TServiceThread::iUnitAddressText() const
{
    const u32 ip = UnitIp.load(std::memory_order_acquire);
    // A unit found by discovery has no host text of its own: its address
    // names it.
    if (InterfaceType.load(std::memory_order_acquire) == kInterfaceUdpHost)
        return AddressText(GetHostAddress(), ip);
    return AddressText(zIpToStr(ip), ip);
}

// Builds a UDP transport on the shared session socket to config_.unitPort. It returns Next even
// when the transport fails, leaving the verdict and its text to iCheckTransport.
TServiceThread::TStep TServiceThread::iStartIp()
{
    if (Terminated())
        return TStep::Terminate;
    const u32 ip = UnitIp.load(std::memory_order_acquire);
    const zString dotted = zIpToStr(ip);
    GuiCaption((" (" + dotted + ")").GetPtr());
    GuiStatusText(0, "Establishing session over IP with " + iUnitAddressText() + "...");
    firstAttempt_ = false;
    Transport =
        new TTransport(TRANSPORT_UDP, nullptr, ip, SessionSocket, Poster(), config_.unitPort);
    if (Transport->TTransportStatus() == 0) {
        client_ = new TXmi(Transport);
        Transport->SetDumpThread(dumpThread_);
        GuiSetConnectionText("UDP");
        ShowInterrogation(INTERROG_LINE_INTERFACE, "UDP");
        zString text;
        GuiLogText(0,
                   zSprintf(text, "I UDP connection to address ............. %s", dotted).GetPtr());
    }
    return TStep::Next;
}

// Goes on only with a transport whose status is zero. Otherwise it returns to the top: with a red
// text naming the unit and the transport's error, or with no text when the operator changed the
// interface meanwhile.
TServiceThread::TStep TServiceThread::iCheckTransport()
{
    if (Transport && Transport->TTransportStatus() == 0)
        return TStep::Next;
    if (InterfaceChanged.load(std::memory_order_acquire) == 0) {
        // A USB unit has no address: its serial names it.
        const zString unit =
            usbSession_ ? "USB unit \"" + zString(UnitSerial) + "\"" : iUnitAddressText();
        SelectStatusText =
            "Cannot connect with " + unit + ": " + (Transport ? Transport->ErrorText() : zString());
        SelectStatusColor = kRedColour;
    } else {
        // The operator changed the interface while the link was starting.
        SelectStatusText = "";
    }
    return TStep::Top;
}

// client_ must exist; this is called only after iCheckTransport passed, which in both link paths
// means the client was made.
bool TServiceThread::iChannelBroken() const
{
    return client_->ChannelError();
}

// After a transaction of the identification: the attempt goes on, ends at
// the top (a broken channel, a unit gone silent, the operator's reselect),
// or the thread ends.
TServiceThread::TStep TServiceThread::iAfterTransact() const
{
    if (Terminated())
        return TStep::Terminate;
    // Termination is checked first, so an ending thread never goes back to the top.
    if (iChannelBroken() || SessionAbortRequested() || Transport->LinkError() != 0)
        return TStep::Top;
    // A unit that did not answer at all (no error text either) cannot be
    // identified; its time-out has been reported.
    if (client_->XmiFailed() && client_->XmiReplyLength() == 0)
        return TStep::Top;
    return TStep::Next;
}

// Used when a task connection fails. Since iIdentify has already cleared SelectStatusText, the
// next pass reconnects over the same interface without the dialog, unless the session is offline.
TServiceThread::TStep TServiceThread::iTaskFailed(const char* text)
{
    if (Terminated())
        return TStep::Terminate;
    // The operator's reselect is no fault of the unit.
    if (SessionAbortRequested())
        return TStep::Top;
    GuiShowError(text);
    return TStep::Top;
}

// Identification runs in a fixed order. It resets the interface, connects ConAcp, reads the
// hardware version, serial and IP settings, connects IpAcp and KdrMain, posts session start and
// load settings, then posts the system password read. Any broken channel or failed step returns to
// the top.
TServiceThread::TStep TServiceThread::iIdentify()
{
    TXmi& x = *client_;
    // reply is the client's reply data, printed as text after the hardware version answer.
    const char* reply = reinterpret_cast<const char*>(x.XmiReplyData());
    x.SetConsoleCallback(&TServiceThread::DeviceLogCallback, this);
    x.SetInterrogationCallback(&InterrogationLine, this);

    ShowInterrogation(INTERROG_LINE_REQUEST, "Resetting External Manager Interface");
    x.XmiTransact(0, Xfc_Ctl, XMI_CTL_RESET, 0, Xfc_CtlReply, XMI_CTL_RESET, nullptr, 0, 0);
    ShowInterrogation(INTERROG_LINE_STATE, "Interface Active");
    // The interface has answered, so any later failure returns to the top without the dialog.
    SelectStatusText = "";
    if (x.ConnectConAcp() == 0)
        return iTaskFailed("Error connecting to \"ConAcp\" task");

    zString text;
    ShowInterrogation(INTERROG_LINE_REQUEST, "Obtaining Hardware Version Info");
    x.XmiTransact(0, Xfc_Svc, XMI_SVC_HW_VERSION, 0, Xfc_SvcReply, XMI_SVC_HW_VERSION, nullptr, 0,
                  0);
    if (TStep step = iAfterTransact(); step != TStep::Next)
        return step;
    GuiLogText(0, zSprintf(text, "I Hardware Version  ..................... %s", reply).GetPtr());
    TDeviceHwVersion version = GetDeviceHwVersion();
    ParseHwVersion(x.XmiReplyData(), x.XmiReplyLength(), version);
    SetDeviceHwVersion(version);

    ShowInterrogation(INTERROG_LINE_REQUEST, "Obtaining S/N Info");
    // The value returned by the serial transaction is kept in LastUnitSerialNo and given to the
    // next USB search.
    LastUnitSerialNo =
        x.XmiTransact(0, Xfc_Svc, XMI_SVC_SERIAL, 0, Xfc_SvcReply, XMI_SVC_SERIAL, nullptr, 0, 0);
    if (TStep step = iAfterTransact(); step != TStep::Next)
        return step;
    zString serial;
    if (ReadSerialReply(x.XmiReplyData(), x.XmiReplyLength(), serial)) {
        GuiSerialNumber(serial.GetPtr());
        GuiLogText(0,
                   zSprintf(text, "I Serial Number     ..................... %s", serial).GetPtr());
    } else {
        GuiLogText(0, "!W Serial Number     ..................... <Invalid>");
    }
    ShowInterrogation(INTERROG_LINE_STATE, "Identification Completed");

    ShowInterrogation(INTERROG_LINE_REQUEST, "Reading IP Settings");
    const u32 address = x.XmiTransact(0, Xfc_Svc, XMI_SVC_IP_SETTINGS, 0, Xfc_SvcReply,
                                      XMI_SVC_IP_SETTINGS, nullptr, 0, 0);
    // The address word is stored before the check, so DeviceIp reflects the reply even when the
    // attempt then ends.
    DeviceIp.store(address, std::memory_order_release);
    if (TStep step = iAfterTransact(); step != TStep::Next)
        return step;
    TIpSettingsReply ip;
    if (ReadIpSettingsReply(x.XmiReplyData(), x.XmiReplyLength(), ip)) {
        GuiIpSettings(address, ip.mask, ip.gateway, ip.macLow, ip.macHigh, ip.flags);
        const char* format[3] = {"I IP Address        ..................... %d.%d.%d.%d",
                                 "I Subnet Mask       ..................... %d.%d.%d.%d",
                                 "I Default Gateway   ..................... %d.%d.%d.%d"};
        const u32 words[3] = {address, ip.mask, ip.gateway};
        // The address words are printed low byte first. For example, 0x0100000A prints as
        // 10.0.0.1.
        for (u32 i = 0; i < 3; ++i)
            GuiLogText(0, zSprintf(text, format[i], words[i] & 0xFF, words[i] >> 8 & 0xFF,
                                   words[i] >> 16 & 0xFF, words[i] >> 24)
                              .GetPtr());
    } else {
        GuiLogText(0, "!W Invalid IP configuration data received");
    }

    if (x.ConnectIpAcp() == 0)
        return iTaskFailed("Error connecting to \"IP ACP\" task");
    if (iChannelBroken())
        return TStep::Top;
    // KdrMain counts as connected only when the call returns exactly 1, while for ConAcp and IpAcp
    // any non-zero result passes.
    if (x.ConnectKdrMain() != 1)
        return iTaskFailed("Error connecting to \"KdrMain\" task");
    if (iChannelBroken())
        return TStep::Top;

    // The first KdrMain packet is expected to carry sequence 2; iCheckSendNo resynchronises if it
    // does not.
    ExpSendNo = 2;
    x.XmiPostMain(Kd_SessionStart, 0, nullptr, 0);
    if (iChannelBroken())
        return TStep::Top;
    x.XmiPostMain(Kd_LoadSettings, 0, nullptr, 0);
    if (iChannelBroken())
        return TStep::Top;
    ShowInterrogation(INTERROG_CLOSE, "");

    // The main loop takes the answer: the first variable value that replies
    // to this number.
    const zData record = SystemPasswordReadRecord();
    // The next sequence number is read before XmiPost, so passwordReadSeq_ holds the number this
    // post carries. passwordSets_ is snapshotted under textMutex_ at the moment of the read.
    passwordReadSeq_ = x.NextPostSequence();
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        passwordSetsAtRead_ = passwordSets_;
    }
    x.XmiPost(Xfc_Svc, XMI_SVC_VARIABLE, XMI_VAR_ARG_SINGLE, record.Data(), record.Length());
    if (iChannelBroken())
        return TStep::Top;
    return TStep::Next;
}

// Runs once, after the loop ends. The image save is closed before iTearDown, which then tells it
// the link is lost. The session socket is closed last, and a close failure ends the program.
void TServiceThread::iEndThread()
{
    CloseLogs();
    ImageSave.Close();
    iTearDown();
    LinkLogClose();
    if (SessionSocket != OS_INVALID_SOCKET) {
        if (!OsSocketClose(SessionSocket))
            ZuFatal("UDP CloseSocket() error -- " + zWsaErrText(0));
        SessionSocket = OS_INVALID_SOCKET;
    }
}
