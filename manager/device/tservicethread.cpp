// The service thread object: construction, the request setters and
// accessors, the logs, the GUI posters, the device variable writes and the
// interrogation glue. The thread body is in tservicethreadconnect.cpp (the
// outer loop) and tservicethreadloop.cpp (the main loop).
#include "tservicethread.h"

#include "interrogprogress.h"
#include "kdrconfigwrite.h"
#include "kdrglobals.h"
#include "osclock.h"
#include "tlowlogthread.h"
#include "ttransport.h"
#include "txmi.h"
#include "xmivariable.h"
#include "zformat.h"
#include "zucontext.h"
#include "zureport.h"

#include <cstring>

TServiceThread* ServiceThread = nullptr;

namespace
{
// The version is copied in and out under the lock, so a reader never sees a half-written version.
std::mutex hwVersionMutex;
TDeviceHwVersion deviceHwVersion;
} // namespace

TDeviceHwVersion GetDeviceHwVersion()
{
    std::lock_guard<std::mutex> lock(hwVersionMutex);
    return deviceHwVersion;
}

void SetDeviceHwVersion(const TDeviceHwVersion& version)
{
    std::lock_guard<std::mutex> lock(hwVersionMutex);
    deviceHwVersion = version;
}

// Members are built in declaration order, and Dispatcher is declared before the references, so
// they bind to its already-constructed fields. LogLine calls iEmitLogLine with this as its user
// pointer.
TServiceThread::TServiceThread(bool createSuspended, TSessionUi& ui, TLowLogThread* dumpThread,
                               const TSessionConfig& config)
    : TThreadBase(createSuspended), Dispatcher(this), KdIdReceived(Dispatcher.KdIdReceived),
      KdIdBlock(Dispatcher.KdIdBlock), ConfigBlock(Dispatcher.ConfigBlock),
      FirmwareMajor(Dispatcher.FirmwareMajor), FirmwareMinor(Dispatcher.FirmwareMinor),
      NumSlaves(Dispatcher.NumSlaves), CardsPerModule(Dispatcher.CardsPerModule),
      ValidSlotMask(Dispatcher.ValidSlotMask), ImageSaveArmed(Dispatcher.ImageSaveArmed),
      ImageEnd(Dispatcher.ImageEnd), PortIndicators(Dispatcher.PortIndicators),
      ImageSave(*this, Dispatcher.ImageEnd), LogLine(&TServiceThread::iEmitLogLine, this), ui_(ui),
      dumpThread_(dumpThread), config_(config)
{
    // The receive buffer exists before the thread can run Execute.
    rxBuffer_ = new u8[XMI_MAX_RECEIVE];
    if (!createSuspended)
        AfterConstruction();
}

TServiceThread::~TServiceThread()
{
    // Execute has deleted the session objects before it returned.
    Terminate();
    // The thread body may still use rxBuffer_, so it is freed only after WaitFor returns.
    WaitFor();
    delete[] rxBuffer_;
}

// --- requests ---

void TServiceThread::RequestOperation(u32 arg)
{
    // The argument is published before the request is queued, so the service thread finds it set
    // when it sees Rq_Operation.
    RequestArg.store(arg, std::memory_order_release);
    Request.Push(Rq_Operation, arg);
}

void TServiceThread::RequestSaveSettings()
{
    Request.Push(Rq_SaveSettings);
}

void TServiceThread::RequestLoadSettings()
{
    Request.Push(Rq_LoadSettings);
}

void TServiceThread::RequestDefaults()
{
    Request.Push(Rq_Defaults);
}

void TServiceThread::RequestSaveIp()
{
    Request.Push(Rq_SaveIp);
}

void TServiceThread::RequestReboot()
{
    Request.Push(Rq_Reboot);
}

void TServiceThread::RequestReopenLogs()
{
    Request.Push(Rq_ReopenLogs);
}

void TServiceThread::RequestSetSystemPassword(const char* text)
{
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        // A null text sets an empty password. Raising passwordSets_ makes any System_Password read
        // already outstanding stale (see OnSystemPasswordValue).
        SystemPasswordText = text ? text : "";
        passwordToWrite_ = SystemPasswordText;
        ++passwordSets_;
    }
    Request.Push(Rq_SystemPassword);
}

void TServiceThread::RequestMasterImageSave()
{
    // Restored to its initial all-ones value before queueing, so GetImageEnd stops reporting the
    // previous save's end.
    ImageEnd.store(~u64(0), std::memory_order_release);
    Request.Push(Rq_ImageSave);
}

void TServiceThread::RequestMasterImageFile(const zString& path)
{
    ImageSave.SetFileName(path);
    Request.Push(Rq_ImageFile);
}

void TServiceThread::RequestInterfaceChange()
{
    InterfaceChanged.store(1, std::memory_order_release);
    Request.Push(Rq_Reselect);
}

void TServiceThread::RequestEncryption(const u8* key)
{
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        // key must point to kModuleKeySize bytes; the copy is made under the lock that also guards
        // the session's reads of ModuleKey.
        std::memcpy(ModuleKey, key, kModuleKeySize);
    }
    Request.Push(Rq_Encryption);
}

// --- accessors ---

void TServiceThread::GetFirmwareVersion(u32& major, u32& minor) const
{
    major = FirmwareMajor.load(std::memory_order_acquire);
    minor = FirmwareMinor.load(std::memory_order_acquire);
}

void TServiceThread::GetSystemPassword(zString& text) const
{
    std::lock_guard<std::mutex> lock(textMutex_);
    text = SystemPasswordText;
}

// --- logs ---

void TServiceThread::CloseLogs()
{
    // Either part may be absent; the dump is only told to close, not waited for.
    if (Transport)
        Transport->CloseLinkLog();
    if (dumpThread_)
        dumpThread_->PostDumpClose();
    Poster().PostCmd(Gc_LogsClosed);
}

void TServiceThread::OpenLogs()
{
    // Unlike CloseLogs, this needs a transport, since the link log belongs to it.
    if (!Transport)
        ZuInternal("Transport is not ready to open logs yet");
    Transport->OpenLinkLog();
    if (dumpThread_)
        dumpThread_->PostDumpOpen();
    Poster().PostCmd(Gc_LogsOpened);
}

// --- GUI commands ---

void TServiceThread::GuiSetConnectionText(const char* text)
{
    Poster().PostCmd(Gc_ConnectionText, zString(text ? text : ""));
}

void TServiceThread::GuiShowError(const zString& text)
{
    Poster().PostCmd(Gc_ErrorBox, text);
}

void TServiceThread::GuiLogText(u32 device, const char* text)
{
    Poster().PostCmd(Gc_LogText, zString(text), device);
}

void TServiceThread::GuiDeviceLogLine(const char* text)
{
    zString line(text);
    // Longer unit console lines are cut to DeviceLogLine::kMaxLine characters.
    if (line.GetLen() > DeviceLogLine::kMaxLine)
        line = line.Copy(0, DeviceLogLine::kMaxLine);
    Poster().PostCmd(Gc_DevLogLine, line);
}

void TServiceThread::GuiClearStatus()
{
    const u32 slaves = NumSlaves.load(std::memory_order_acquire);
    Poster().PostCmd(Gc_ClearStatus, nullptr, slaves);
    // The count is clamped to Entries - 1, so a NumSlaves of Entries or more never reaches past
    // the indicator table.
    PortIndicators.Clear(slaves < TPortIndicators::Entries ? slaves : TPortIndicators::Entries - 1);
}

void TServiceThread::GuiStatusText(u32 percent, const zString& text)
{
    Poster().PostCmd(Gc_OpStatus, text, percent);
}

void TServiceThread::GuiSerialNumber(const char* text)
{
    Poster().PostCmd(Gc_SerialNumber, zString(text));
}

void TServiceThread::GuiIpLinkStatus(u32 flags)
{
    Poster().PostCmd(Gc_IpLinkStatus, nullptr, flags);
}

void TServiceThread::GuiIpSettings(u32 address, u32 mask, u32 gateway, u32 macLow, u32 macHigh,
                                   u32 flags)
{
    Poster().PostCmd(Gc_IpSettings, nullptr, address, mask, gateway, macLow, macHigh, flags);
}

void TServiceThread::GuiDisconnected()
{
    Poster().PostCmd(Gc_Disconnected);
}

void TServiceThread::GuiOperationStarted()
{
    Poster().PostCmd(Gc_OperationStarted);
}

void TServiceThread::GuiInterfaceMenu()
{
    Poster().PostCmd(Gc_InterfaceMenu);
}

void TServiceThread::GuiCaption(const char* suffix)
{
    Poster().PostCmd(Gc_Caption, config_.programTitle + suffix);
}

void TServiceThread::DeviceLogCallback(const u8* bytes, u32 count, void* user)
{
    // LogLine collects the bytes into lines and calls iEmitLogLine once per finished line.
    static_cast<TServiceThread*>(user)->LogLine.Feed(bytes, count);
}

void TServiceThread::iEmitLogLine(const char* line, u32 /*length*/, void* user)
{
    static_cast<TServiceThread*>(user)->GuiDeviceLogLine(line);
}

// --- device variables ---

void TServiceThread::WriteConfiguration(TXmi* client)
{
    // The values are those the controls show now, not when it was asked.
    const KdrConfigSnapshot snapshot = ui_.ConfigSnapshot();
    // The encoder may produce several records; each is posted as its own variable write, with no
    // wait for replies.
    for (const zData& record : EncodeKdrConfiguration(snapshot))
        client->XmiPost(Xfc_Svc, XMI_SVC_VARIABLE, XMI_VAR_ARG_CONFIG, record.Data(),
                        record.Length());
}

void TServiceThread::WriteSystemPassword(TXmi* client, const char* text)
{
    const zData record = SystemPasswordWriteRecord(zString(text));
    client->XmiPost(Xfc_Svc, XMI_SVC_VARIABLE, XMI_VAR_ARG_SINGLE, record.Data(), record.Length());
}

void TServiceThread::WriteIpSettings(TXmi* client)
{
    const zData record = EncodeIpSettings(ui_.IpSnapshot());
    client->XmiPost(Xfc_Svc, XMI_SVC_VARIABLE, XMI_VAR_ARG_SINGLE, record.Data(), record.Length());
}

void TServiceThread::RebootDevice(TXmi* client)
{
    client->XmiPost(Xfc_Svc, XMI_SVC_REBOOT, 0, nullptr, 0);
}

void TServiceThread::OnSystemPasswordValue(const u8* data, u32 length)
{
    zString text;
    // Anything but the value of the variable read is not taken.
    if (!ReadSystemPasswordValue(data, length, text))
        return;
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        // For example, if the read went out when passwordSets_ was 2 and the operator has since
        // set a password (3), the value read is older and is discarded. The GUI is shown the
        // current text in either case.
        if (passwordSets_ == passwordSetsAtRead_)
            SystemPasswordText = text;
        text = SystemPasswordText;
    }
    Poster().PostCmd(Gc_SystemPassword, text);
}

// --- the interrogation dialog ---

void TServiceThread::ShowInterrogation(i32 index, const zString& text)
{
    InterrogIndex = index;
    InterrogText = text;
    // The dialog is opened only once per showing. The session polls every 100 ms until it is
    // visible, or until the thread or the program is stopping; InterrogShown is set in every case.
    if (index >= 0 && InterrogShown.load(std::memory_order_acquire) == 0) {
        // Posted, not sent: the GUI thread may be busy; the session looks
        // until the dialog is up.
        ui_.OpenInterrogation();
        while (!ui_.InterrogationVisible() && !Terminated() &&
               AppClosing.load(std::memory_order_acquire) == 0)
            OsSleep(100);
        InterrogShown.store(1, std::memory_order_release);
    }
    if (index < 0) {
        // Progress -1 shows no percentage. Clearing InterrogShown lets the next non-negative index
        // open the dialog again.
        ui_.SetInterrogationLine(index, text, -1);
        InterrogShown.store(0, std::memory_order_release);
        return;
    }
    ui_.CloseErrorBoxes();
    i32 progress = -1;
    // Only the state line is parsed for progress; every other line keeps -1.
    if (index == INTERROG_LINE_STATE) {
        const InterrogProgress p = ParseInterrogProgress(text);
        if (p.detected) {
            // The unit is still detecting its cards: the connect window
            // starts again.
            ConnectWaitStart.store(ZuClock(), std::memory_order_release);
            if (p.hasPercent)
                progress = static_cast<i32>(p.percent);
        }
    }
    ui_.SetInterrogationLine(index, text, progress);
}

// --- TKdrMainHost ---

void TServiceThread::KdrMainPost(u16 function, u32 argument, const void* data, u32 count)
{
    // Without a client, as between sessions, the request is dropped.
    if (client_)
        client_->XmiPostMain(function, argument, data, count);
}

void TServiceThread::OnImageData(u32 argument, const u8* data, u32 length)
{
    ImageSave.OnImageData(argument, data, length);
}
