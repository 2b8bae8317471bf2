/*
 * Runs the update worker in its own thread and turns every view call into a Synchronize call on
 * the progress dialog or the host.
 */
#include "tupdatethread.h"

#include "qtext.h"
#include "tupdateproc.h"

// worker_ is declared after the four real seams, so those are built before the worker binds its
// references to them; a null seam pointer picks the real one.
TUpdateThread::TUpdateThread(TUpdateProc& proc, TUpdateHost& host, const TDeviceHwVersion& version,
                             const TUpdateSeams& seams)
    : TThread(false), proc_(proc), host_(host), job_(proc.Job()),
      worker_(*this, seams.runner ? *seams.runner : realRunner_, seams.net ? *seams.net : realNet_,
              seams.channels ? *seams.channels : realChannels_,
              seams.clock ? *seams.clock : realClock_)
{
    // Complete before the thread runs: the job copied above, and the version.
    worker_.SetExpectedHwVersion(version);
    AfterConstruction();
}

TUpdateThread::~TUpdateThread()
{
    // Execute never checks the terminate flag, so WaitFor blocks until the whole update has ended.
    Terminate();
    WaitFor();
}

void TUpdateThread::Execute()
{
    worker_.Execute(job_);
}

void TUpdateThread::SetStatus(const zString& text)
{
    const QString t = QText(text);
    // The reference to t stays valid because Synchronize returns only after the lambda has run in
    // the GUI thread.
    Synchronize([this, &t] { proc_.ShowStatus(t); });
}

void TUpdateThread::SetCaption(const zString& text)
{
    const QString t = QText(text);
    Synchronize([this, &t] { proc_.ShowCaption(t); });
}

void TUpdateThread::SetProgress(u32 value)
{
    Synchronize([this, value] { proc_.ShowProgress(value); });
}

void TUpdateThread::SyncStopConnection()
{
    Synchronize([this] { host_.StopConnectionThreads(); });
}

void TUpdateThread::SyncEnableOk()
{
    Synchronize([this] { proc_.EnableOk(); });
}
