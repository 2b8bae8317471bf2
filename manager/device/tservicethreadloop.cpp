// The main loop of a session: channel and link checks, one received packet
// dispatched by its sender and class, the image save's pacing, and one
// request served per pass.
#include "tservicethread.h"

#include "kdrglobals.h"
#include "ttransport.h"
#include "txmi.h"
#include "xmiroute.h"
#include "zformat.h"
#include "znethelpers.h"
#include "zureport.h"
#include "zusbf.h"

#include <cstring>

namespace
{
// Bounds how long an idle pass waits for a packet, so requests and termination are noticed within
// about this time.
constexpr u32 kReceiveWaitMs = 100;
// Functions of the IpAcp task's class.
constexpr u16 XMI_IPACP_LINK_STATUS = 1;
constexpr u16 XMI_IPACP_ADDRESS_CONFLICT = 2;
constexpr u16 XMI_IPACP_SETTINGS_CHANGED = 3;
// Channel error text containing this marks a read failure. Such a failure sets linkLost_ for iTop
// to report; any other channel text is shown as a warning at once.
constexpr char kReadFailure[] = "Could not read from";
} // namespace

// What the session does with a received packet, by sender and class; a
// packet no row takes is left alone (the client has already shown the
// command processor's text).
const XmiRoute<TServiceThread::TPacketAction> TServiceThread::kRoutes[kRouteCount] = {
    {XMI_ID_XMIA, Xfc_CtlReply, &TServiceThread::iOnUnitText},
    {XMI_ID_XMIA, Xfc_SvcReply, &TServiceThread::iOnServiceReply},
    {XMI_ID_IPA, Xfc_IpAcp, &TServiceThread::iOnIpAcp},
    {XMI_ID_KDRM, Xfc_KdrM, &TServiceThread::iOnKdrMain},
    {XMI_ID_KDRM, Xfc_Image, &TServiceThread::iOnImageStream},
    {XMI_ID_KDRM, XMI_ANY_CLASS, &TServiceThread::iOnKdrMainOther},
};

// Lines are written to the transport's log only while a transport exists; otherwise they are
// dropped.
void TServiceThread::iLinkLine(const zString& text)
{
    if (Transport)
        Transport->LogLine(text);
}

// Each pass checks the link, waits for at most one packet and dispatches it, paces the image save,
// and serves at most one request. length starts at XMI_MAX_RECEIVE on every pass as the size
// offered to XmiReceive. The wait is zero when the image save asks to be polled now.
TServiceThread::TStep TServiceThread::iMainLoop()
{
    for (;;) {
        if (TStep step = iCheckLink(); step != TStep::Next)
            return step;
        XmiHeader header{};
        u32 length = XMI_MAX_RECEIVE;
        const u32 wait = ImageSave.PollNow() ? 0 : kReceiveWaitMs;
        if (client_->XmiReceive(header, rxBuffer_, length, wait))
            iDispatch(header, rxBuffer_, length);
        ImageSave.Pace();
        // A request is peeked, served, and only then marked done. A reselect returns Top without
        // reaching Done, so iServeRequest marks it done itself.
        const TPendingRequest request = Request.Peek();
        if (request.code != Rq_None) {
            if (iServeRequest(request) == TStep::Top)
                return TStep::Top;
            Request.Done(request);
            // The unit's settings are read back before anything else.
            if (request.code == Rq_SaveSettings)
                Request.PushFront(Rq_LoadSettings);
        }
        if (Terminated())
            return TStep::Terminate;
    }
}

// USB channel errors are checked before link errors. A channel error tears the link down here so
// the channel's text can be read. A link error only sets the status; its tear-down happens in
// iTop, and no lost-link error is raised.
TServiceThread::TStep TServiceThread::iCheckLink()
{
    zString text;
    if (client_->ChannelError()) {
        iLinkLine(zSprintf(text, "USB error detected, code: %04X", Transport->ChannelError()));
        GuiDisconnected();
        GuiClearStatus();
        GuiStatusText(0, "Connection Lost");
        // The link thread owns the channel while it runs: its text is read
        // once the link is stopped.
        iTearDownLink();
        const zString error = channel_ ? channel_->errText : zString();
        if (error.Pos(kReadFailure) == ~0u)
            ui_.ShowWarning(error);
        else
            linkLost_ = true;
        return TStep::Top;
    }
    if (const u32 code = Transport->LinkError()) {
        const zString why = Transport->LinkErrorText();
        iLinkLine(zSprintf(text, "LAPZU error detected, code: %04X, %S", code, why));
        GuiDisconnected();
        GuiClearStatus();
        GuiStatusText(0, "Connection Lost: " + why);
        return TStep::Top;
    }
    return TStep::Next;
}

// A packet matching no row of kRoutes is dropped.
void TServiceThread::iDispatch(const XmiHeader& header, const u8* data, u32 length)
{
    if (const XmiRoute<TPacketAction>* route = XmiFindRoute(kRoutes, header.target, header.cls))
        (this->*route->action)(header, data, length);
}

void TServiceThread::iOnUnitText(const XmiHeader& header, const u8* data, u32 length)
{
    if (header.function == XMI_CTL_ERROR_TEXT)
        GuiShowError("Error received: " + KdDataText(data, length));
    else if (header.function == XMI_CTL_WARNING_TEXT)
        GuiShowError("Warning received: " + KdDataText(data, length));
}

void TServiceThread::iOnServiceReply(const XmiHeader& header, const u8* data, u32 length)
{
    // Any variable value clears passwordReadSeq_, so a value answering another post still ends the
    // wait for the password.
    if (header.function == XMI_SVC_VARIABLE_VALUE) {
        // Only the first value after the read can be its answer.
        if (passwordReadSeq_ != 0 && header.replyTo == passwordReadSeq_)
            OnSystemPasswordValue(data, length);
        passwordReadSeq_ = 0;
        return;
    }
    TIpSettingsReply ip;
    // An IP settings reply carries the unit's address in its argument, matching the return of the
    // same transaction in iIdentify.
    if (header.function == XMI_SVC_IP_SETTINGS && ReadIpSettingsReply(data, length, ip)) {
        DeviceIp.store(header.argument, std::memory_order_release);
        GuiIpSettings(header.argument, ip.mask, ip.gateway, ip.macLow, ip.macHigh, ip.flags);
    }
}

void TServiceThread::iOnIpAcp(const XmiHeader& header, const u8* /*data*/, u32 /*length*/)
{
    switch (header.function) {
    case XMI_IPACP_LINK_STATUS:
        GuiIpLinkStatus(header.argument);
        break;
    case XMI_IPACP_ADDRESS_CONFLICT: {
        zString text;
        GuiShowError(zSprintf(text, "IP Address conflict: another device with IP %S is detected.",
                              zIpToStr(DeviceIp.load(std::memory_order_acquire))));
        break;
    }
    case XMI_IPACP_SETTINGS_CHANGED:
        // The answer comes later, to iOnServiceReply.
        client_->XmiTransact(0, Xfc_Svc, XMI_SVC_IP_SETTINGS, 0, Xfc_SvcReply, XMI_SVC_IP_SETTINGS,
                             nullptr, 0, 1);
        break;
    default:
        break;
    }
}

// A mismatch is logged once, and the expected number is resynchronised to the one received. For
// example, expecting 5 and receiving 7 logs one line, then expects XmiNextSequence(7).
void TServiceThread::iCheckSendNo(const XmiHeader& header)
{
    if (header.sequence != ExpSendNo) {
        zString text;
        iLinkLine(zSprintf(text, "*** Error in KDR ExpSendNo: expected: %u, received: %u",
                           ExpSendNo, header.sequence));
        ExpSendNo = header.sequence;
    }
    ExpSendNo = XmiNextSequence(ExpSendNo);
}

void TServiceThread::iOnKdrMain(const XmiHeader& header, const u8* data, u32 length)
{
    iCheckSendNo(header);
    Dispatcher.OnKdrMainMessage(header.function, header.argument, data, length);
}

void TServiceThread::iOnImageStream(const XmiHeader& header, const u8* data, u32 length)
{
    iCheckSendNo(header);
    if (header.function == XMI_IMAGE_STREAM)
        ImageSave.OnStream(header.argument, data, length);
}

void TServiceThread::iOnKdrMainOther(const XmiHeader& header, const u8* /*data*/, u32 /*length*/)
{
    iCheckSendNo(header);
}

// Serves one queued request and returns Top only for a reselect. Operation argument 1 starts the
// operation, first writing the configuration when SaveNeeded is set; argument 2 stops it; other
// arguments do nothing. An unknown code ends the program.
TServiceThread::TStep TServiceThread::iServeRequest(const TPendingRequest& request)
{
    TXmi* x = client_;
    switch (request.code) {
    case Rq_Operation:
        if (request.arg == 1) {
            GuiOperationStarted();
            if (SaveNeeded.load(std::memory_order_acquire) != 0)
                WriteConfiguration(x);
            x->XmiPostMain(Kd_Operation, 1, nullptr, 0);
        } else if (request.arg == 2) {
            // Stop during a save ends the save; the unit's operation goes on.
            if (!ImageSave.Abort())
                x->XmiPostMain(Kd_Operation, 2, nullptr, 0);
        }
        break;
    case Rq_SaveSettings:
        WriteConfiguration(x);
        break;
    case Rq_LoadSettings:
        x->XmiPostMain(Kd_LoadSettings, 0, nullptr, 0);
        break;
    case Rq_Defaults:
        x->XmiPostMain(Kd_LoadSettings, 1, nullptr, 0);
        break;
    case Rq_SaveIp:
        WriteIpSettings(x);
        break;
    case Rq_Reboot:
        RebootDevice(x);
        break;
    case Rq_ReopenLogs:
        CloseLogs();
        OpenLogs();
        break;
    case Rq_SystemPassword: {
        zString text;
        {
            std::lock_guard<std::mutex> lock(textMutex_);
            text = passwordToWrite_;
        }
        WriteSystemPassword(x, text.GetPtr());
        break;
    }
    case Rq_ImageSave:
        // The save is armed before its start command is posted.
        ImageSaveArmed.store(1, std::memory_order_release);
        x->XmiPostMain(Kd_ImageSaveStart, KD_IMAGE_SAVE_ARGUMENT, nullptr, 0);
        break;
    case Rq_ImageFile:
        ImageSave.Open(usbSession_);
        break;
    case Rq_Reselect:
        GuiDisconnected();
        GuiClearStatus();
        GuiStatusText(0, "Disconnected");
        Request.Done(request);
        GuiCaption(" (offline)");
        return TStep::Top;
    case Rq_Encryption:
        iEncryption();
        break;
    default: {
        zString text;
        ZuFatal(zSprintf(text, "Undefined request code: %04X", static_cast<i32>(request.code)));
    }
    }
    return TStep::Next;
}

// The key is copied under textMutex_, then posted once per module. There are NumSlaves / cards
// modules, with any remainder dropped: 7 slaves and 3 cards per module give modules 0 and 1.
void TServiceThread::iEncryption()
{
    const u32 cards = CardsPerModule.load(std::memory_order_acquire);
    // The count comes from the unit: one this manager does not know sends
    // no key at all.
    if (cards != 1 && cards != 3) {
        GuiShowError("Unknown number of cards per module");
        return;
    }
    u8 key[kModuleKeySize];
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        std::memcpy(key, ModuleKey, sizeof key);
    }
    const u32 modules = NumSlaves.load(std::memory_order_acquire) / cards;
    for (u32 m = 0; m < modules; ++m)
        client_->XmiPostMain(Kd_ModuleKey, m, key, sizeof key);
}
