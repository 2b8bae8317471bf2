// The firmware-update worker as a thread of the window: it runs the update
// worker over its seams and hands every dialog operation to the GUI thread
// through Synchronize, returning when it has been done there. It is made
// running, with the job and the unit's hardware version already in it, and
// never tests its terminate flag: an update runs to its end.
#pragma once

#include "executeloader.h"
#include "identification.h"
#include "tthread.h"
#include "tupdatehost.h"
#include "tupdateview.h"
#include "tupdateworker.h"
#include "updatechannels.h"
#include "updateclock.h"
#include "updatejob.h"
#include "updatenet.h"

class TUpdateProc;

// Replacements for the worker's seams (tests); nullptr takes the real one.
struct TUpdateSeams {
    TLoaderRunner* runner = nullptr;
    TUpdateNet* net = nullptr;
    TUpdateChannels* channels = nullptr;
    TUpdateClock* clock = nullptr;
};

class TUpdateThread final : public TThread, private TUpdateView
{
public:
    TUpdateThread(TUpdateProc& proc, TUpdateHost& host, const TDeviceHwVersion& version,
                  const TUpdateSeams& seams = {});
    ~TUpdateThread() override;

    const zString& StatusText() const { return worker_.StatusText(); }

protected:
    void Execute() override;

private:
    void SetStatus(const zString& text) override;
    void SetCaption(const zString& text) override;
    void SetProgress(u32 value) override;
    void SyncStopConnection() override;
    void SyncEnableOk() override;

    TUpdateProc& proc_;
    TUpdateHost& host_;
    const TUpdateJob job_;
    TLoaderRunner realRunner_;
    TUpdateNet realNet_;
    TUpdateChannels realChannels_;
    TUpdateClock realClock_;
    TUpdateWorker worker_;
};
