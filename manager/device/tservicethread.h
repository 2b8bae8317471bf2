// TServiceThread: the device session of KdrMgr. Its thread finds a unit
// (over USB, or over UDP by discovery or by host), starts the link, the
// transport and the XMI client, identifies the unit, then follows its
// messages and serves the operator's requests until the link breaks, the
// operator changes the interface or the thread is told to stop; and again.
//
// The GUI thread never calls into the session: its setters queue a request
// (TServiceRequestQueue) and its accessors read single words. Everything the
// operator sees goes out as GUI commands through the seam's poster, and
// everything that needs the window (dialogs, the unit list, the settings
// shown) is one call of the seam (TSessionUi), which the window runs in the
// GUI thread while the session waits. With its own TSessionUi any program
// can drive the session; the library has no Qt.
#pragma once

#include "devicelogline.h"
#include "identification.h"
#include "osnet.h"
#include "timagesave.h"
#include "tkdrmaindispatcher.h"
#include "tsearchhost.h"
#include "tservicerequests.h"
#include "tsessionui.h"
#include "tthreadbase.h"
#include "unitlist.h"
#include "xmiheader.h"
#include "xmiroute.h"
#include "zstring.h"
#include "zutypes.h"

#include <atomic>
#include <mutex>

class TLowLogThread;
class TTransport;
class TXmi;
class zUsbF;

// The addresses and ports the session uses, in one place; tests change them.
// All addresses have their first octet in the lowest byte, ports are in host
// order.
struct TSessionConfig {
    u32 bindAddress = 0;          // the session socket's (any)
    u16 sessionBasePort = 42000;  // first local port tried
    u32 sessionPortTries = 10000; // ports tried from the base
    u32 broadcastAddress = 0xFFFFFFFFu;
    u16 discoveryPort = 20069;
    u32 discoverySilenceMs = 500; // a discovery cycle ends after this silence
    u16 unitPort = 20070;         // the unit's link port
    zString programTitle = "KDR Manager V1.21";
};

// The unit's hardware version as the last identification read it (all zero
// before the first). The firmware update checks images against it; any
// thread may call.
TDeviceHwVersion GetDeviceHwVersion();
void SetDeviceHwVersion(const TDeviceHwVersion& version);

class TServiceThread final : public TThreadBase, public TKdrMainHost, public TSearchHost
{
public:
    static constexpr u32 kModuleKeySize = KD_MODULE_KEY_SIZE;

    // ui: the window's side, which outlives the thread. dumpThread: the raw
    // traffic dump (nullptr: none). Nothing is opened here: the session
    // socket is made when the thread starts.
    TServiceThread(bool createSuspended, TSessionUi& ui, TLowLogThread* dumpThread,
                   const TSessionConfig& config = TSessionConfig());
    ~TServiceThread() override;

    // --- requests (GUI thread; each returns at once) ---
    void RequestOperation(u32 arg); // 1 start, 2 stop (or end an image save)
    void RequestSaveSettings();
    void RequestLoadSettings() override;
    void RequestDefaults();
    void RequestSaveIp();
    void RequestReboot();
    void RequestReopenLogs();
    void RequestSetSystemPassword(const char* text);
    void RequestMasterImageSave();
    void RequestMasterImageFile(const zString& path);
    void RequestInterfaceChange();
    void RequestEncryption(const u8* key); // kModuleKeySize bytes

    // --- accessors (any thread, no wait) ---
    u32 GetAllDetected() const { return AllDetected.load(std::memory_order_acquire); }
    void GetFirmwareVersion(u32& major, u32& minor) const;
    u32 GetDeviceIp() const { return DeviceIp.load(std::memory_order_acquire); }
    void GetSystemPassword(zString& text) const;
    const char* GetUnitSerial() const { return UnitSerial; }
    u64 GetImageEnd() const { return ImageEnd.load(std::memory_order_acquire); }
    void SetImageRange(u64 start, u64 size) { ImageSave.SetRange(start, size); }
    const TSessionConfig& Config() const { return config_; }

    // --- logs (service thread) ---
    void CloseLogs();
    void OpenLogs() override;

    // --- GUI commands (service thread) ---
    void GuiSetConnectionText(const char* text = nullptr);
    void GuiShowError(const zString& text);
    void GuiLogText(u32 device, const char* text);
    void GuiDeviceLogLine(const char* text);
    void GuiClearStatus();
    void GuiStatusText(u32 percent, const zString& text);
    void GuiSerialNumber(const char* text);
    void GuiIpLinkStatus(u32 flags);
    void GuiIpSettings(u32 address, u32 mask, u32 gateway, u32 macLow, u32 macHigh, u32 flags);
    void GuiDisconnected();
    void GuiOperationStarted();
    void GuiInterfaceMenu();
    void GuiCaption(const char* suffix);
    // The unit's console text (the XMI client's console callback; user is
    // the TServiceThread).
    static void DeviceLogCallback(const u8* bytes, u32 count, void* user);

    // --- device variables (service thread) ---
    void WriteConfiguration(TXmi* client);
    void WriteSystemPassword(TXmi* client, const char* text);
    void WriteIpSettings(TXmi* client);
    void RebootDevice(TXmi* client);
    // The unit's answer to the System_Password read (data as received).
    void OnSystemPasswordValue(const u8* data, u32 length);

    // --- the unit searches (service thread): leave the chosen unit in
    // UnitIp or UnitSerial, nothing when none was found or chosen ---
    void SearchUdpUnits();
    void SearchUsbUnits();

    // --- the interrogation dialog (service thread) ---
    void ShowInterrogation(i32 index, const zString& text) override;

    // --- TSearchHost ---
    TSessionUi& Ui() override { return ui_; }
    TGuiCmdPoster& Poster() override { return ui_.Poster(); }
    void SetProbeTransport(TTransport* transport) override { Transport = transport; }

    // --- TKdrMainHost ---
    void KdrMainPost(u16 function, u32 argument, const void* data, u32 count) override;
    void OnImageData(u32 argument, const u8* data, u32 length) override;
    TGuiCmdPoster& GuiPoster() override { return ui_.Poster(); }

    // --- the session's state; words other threads read are atomic ---

    // The unit's main task: identification, settings, ports, indicators.
    TKdrMainDispatcher Dispatcher;
    std::atomic<u32>& KdIdReceived;
    u32 (&KdIdBlock)[KD_ID_WORDS];
    u32 (&ConfigBlock)[KD_CONFIG_WORDS];
    std::atomic<u32>& FirmwareMajor;
    std::atomic<u32>& FirmwareMinor;
    std::atomic<u32>& NumSlaves;
    std::atomic<u32>& CardsPerModule;
    std::atomic<u64>& ValidSlotMask;
    std::atomic<u32>& ImageSaveArmed;
    std::atomic<u64>& ImageEnd;
    TPortIndicators& PortIndicators;

    // The master image save (its Image* members).
    TImageSave ImageSave;

    TTransport* Transport = nullptr; // the session's, or the USB search's probe
    zString UnitLine;                // built by the searches
    zString SelectStatusText;        // for the interface dialog; empty none
    u32 SelectStatusColor = kClWindowTextColour;
    i32 InterrogIndex = -1;
    zString InterrogText;
    std::atomic<u32> InterrogShown{0};
    DeviceLogLine LogLine;
    char UnitSerial[UNIT_SERIAL_SIZE] = {}; // the chosen unit's; empty none
    std::atomic<u32> UnitIp{0};             // the chosen unit's; 0 none
    u32 SessionPort = 0;
    OsSocket SessionSocket = OS_INVALID_SOCKET;
    u32 LastUnitSerialNo = 0;
    std::atomic<u32> DeviceIp{0};
    u8 ModuleKey[kModuleKeySize] = {};
    u8 ExpSendNo = 0;
    TServiceRequestQueue Request;
    std::atomic<u32> RequestArg{0};
    std::atomic<u32> AllDetectedOffered{0};
    std::atomic<u32> AllDetected{0};

protected:
    void Execute() override;

private:
    // How a step of the outer loop ends.
    enum class TStep {
        Next,      // go on with the next step
        Top,       // back to the top of the outer loop
        Terminate, // end the thread
    };
    // What the main loop does with a packet of one sender and class.
    typedef void (TServiceThread::*TPacketAction)(const XmiHeader& header, const u8* data,
                                                  u32 length);
    static constexpr u32 kRouteCount = 6;
    static const XmiRoute<TPacketAction> kRoutes[kRouteCount];

    // The outer loop (connection and identification).
    void iOpenSessionSocket();
    void iTearDownLink();
    void iTearDown();
    TStep iTop();
    TStep iWaitForReselect();
    TStep iConnect();
    TStep iConnectUsb();
    TStep iSearchUdp();
    // After a search cycle: true (back to the top) when the first attempt
    // found nothing, or the operator chose another interface.
    bool iSearchGivesUp(bool none);
    TStep iResolveHost();
    TStep iStartIp();
    TStep iCheckTransport();
    zString iUnitAddressText() const;
    TStep iIdentify();
    TStep iAfterTransact() const;
    TStep iTaskFailed(const char* text);
    bool iChannelBroken() const;
    void iEndThread();
    // The main loop.
    TStep iMainLoop();
    TStep iCheckLink();
    void iDispatch(const XmiHeader& header, const u8* data, u32 length);
    void iOnUnitText(const XmiHeader& header, const u8* data, u32 length);
    void iOnServiceReply(const XmiHeader& header, const u8* data, u32 length);
    void iOnIpAcp(const XmiHeader& header, const u8* data, u32 length);
    void iCheckSendNo(const XmiHeader& header);
    void iOnKdrMain(const XmiHeader& header, const u8* data, u32 length);
    void iOnImageStream(const XmiHeader& header, const u8* data, u32 length);
    void iOnKdrMainOther(const XmiHeader& header, const u8* data, u32 length);
    TStep iServeRequest(const TPendingRequest& request);
    void iEncryption();
    void iLinkLine(const zString& text);
    static void iEmitLogLine(const char* line, u32 length, void* user);
    TSearchResult iSearchStart() const;
    void iTakeSearchResult(const TSearchResult& result);

    TSessionUi& ui_;
    TLowLogThread* dumpThread_;
    const TSessionConfig config_;
    TXmi* client_ = nullptr;
    zUsbF* channel_ = nullptr;
    bool usbSession_ = false;
    bool firstAttempt_ = true;
    bool linkLost_ = false;
    u8 passwordReadSeq_ = 0;       // the outstanding System_Password read; 0 none
    mutable std::mutex textMutex_; // SystemPasswordText, the password to write, ModuleKey
    zString SystemPasswordText;
    // The text Rq_SystemPassword writes: the unit's own value may arrive
    // before the request is served and must not replace it.
    zString passwordToWrite_;
    // Passwords the operator set, and how many when the read went out: a
    // value read before the last set is older than what the unit now holds.
    u32 passwordSets_ = 0;
    u32 passwordSetsAtRead_ = 0;
    u8* rxBuffer_ = nullptr;
};

// The one service thread of the program; nullptr while none exists (during
// a firmware update). Written by the GUI thread only.
extern TServiceThread* ServiceThread;
