// The body of the firmware-update worker: the pre-checks that decide
// whether a flow starts, and the four flows, each a row of loader runs with
// the waits and probes between them. It runs in the update thread and
// reaches the dialog and the main window only through its view; the loader
// runs, the sockets, the channels and the clock are seams, so tests run the
// flows against scripted peers without waiting.
//
// A flow's outcome is its last status text: a failure begins with "Error".
#pragma once

#include "executeloader.h"
#include "identification.h"
#include "tupdateview.h"
#include "updatechannels.h"
#include "updateclock.h"
#include "updatejob.h"
#include "updatenet.h"
#include "zstring.h"
#include "zutypes.h"

// What the pre-check and the echo polls send, and the longest reply kept.
constexpr char kUpdateEchoRequest[] = "VOK_ENUMERATION_REQUEST";
constexpr u32 kUpdateReplyMax = 2048;

class TUpdateWorker
{
public:
    TUpdateWorker(TUpdateView& view, TLoaderRunner& runner, TUpdateNet& net,
                  TUpdateChannels& channels, TUpdateClock& clock);
    TUpdateWorker(const TUpdateWorker&) = delete;
    TUpdateWorker& operator=(const TUpdateWorker&) = delete;

    void SetExpectedHwVersion(const TDeviceHwVersion& version);

    // The whole run: the start delay, the pre-check of the job's interface,
    // the stop of the session, the flow, and the OK button, whatever came.
    void Execute(const TUpdateJob& job);

    // 1 when the flow may start; sets LocalUdpPort. With verify 0 the reply
    // is not judged, but the request is still sent and waited for.
    u32 CheckUdpDevice(u32 ip, u32 verify);
    // 1 with the text of a non-empty reply from the unit, from LocalUdpPort.
    u32 QueryUdpDevice(u32 ip, zString& reply);
    // 1 when the port opens with CTS on and RING off.
    u32 CheckComPort(u32 com);

    void UpdateFlowUdp(u32 ip, const zString& password, const zString& folder,
                       const zString& image);
    void UpdateFlowComBootBlock(u32 com, const zString& folder, const zString& image);
    void UpdateFlowComSetup(u32 com, const zString& folder, const zString& image);
    void UpdateFlowUsbSetup(const zString& folder, const zString& image, const zString& serial);

    // True when reply starts with "VOK_OS_DEVICE=" and the expected letters,
    // vendor, line and version, the version ending there.
    bool ReplyMatches(const zString& reply) const;

    const zString& StatusText() const { return StatusText_; }
    u32 Progress() const { return Progress_; }
    u32 LocalUdpPort() const { return LocalUdpPort_; }

private:
    // Keeps the last status and progress on their way to the view.
    class Forward : public TUpdateView
    {
    public:
        explicit Forward(TUpdateWorker& owner) : owner_(owner) {}
        void SetStatus(const zString& text) override { owner_.SetStatus(text); }
        void SetCaption(const zString& text) override { owner_.SetCaption(text); }
        void SetProgress(u32 value) override { owner_.SetProgress(value); }
        void SyncStopConnection() override { owner_.view_.SyncStopConnection(); }
        void SyncEnableOk() override { owner_.view_.SyncEnableOk(); }

    private:
        TUpdateWorker& owner_;
    };

    void SetStatus(const zString& text);
    void SetCaption(const zString& text);
    void SetProgress(u32 value);
    bool iLoaderPresent(const zString& folder, const char* name);
    u32 iRun(const zString& folder, const TLoaderRun& run);
    // The request sent and the reply awaited (steps shared by the pre-check
    // and the echo poll); false after an error status.
    bool iExchange(OsSocket s, u32 ip, zString& reply);
    // The unit answers as an AT-command device and reported no error.
    bool iInSetupMode(zDuplex* channel);

    TUpdateView& view_;
    TLoaderRunner& runner_;
    TUpdateNet& net_;
    TUpdateChannels& channels_;
    TUpdateClock& clock_;
    Forward forward_{*this};

    TDeviceHwVersion Expected_;
    zString StatusText_;
    u32 Progress_ = 0;
    u32 LocalUdpPort_ = 0;
};
