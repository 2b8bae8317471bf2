// A main window's part of the update, with stand-ins for its four session
// threads: each keeps calling into the GUI thread through Synchronize, as
// the real ones post and ask, so stopping them from inside the update
// worker's own Synchronize is the nested stop of the real program.
#pragma once

#include "osclock.h"
#include "tthread.h"
#include "tupdatehost.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace updatetest
{

class SessionStandIn final : public TThread
{
public:
    explicit SessionStandIn(std::atomic<int>& calls) : TThread(false), calls_(calls)
    {
        AfterConstruction();
    }
    ~SessionStandIn() override
    {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override
    {
        while (!Terminated()) {
            Synchronize([this] { ++calls_; });
            OsSleep(2);
        }
    }

private:
    std::atomic<int>& calls_;
};

class HostStandIn : public TUpdateHost
{
public:
    HostStandIn() { Start(); }
    ~HostStandIn() override { Stop(); }

    bool SessionRunning() override { return ServiceThread != nullptr; }
    TUpdateUnitFacts UnitFacts() override { return facts; }
    zString ProgramFolder() override { return folder; }
    void StopConnectionThreads() override
    {
        log.push_back("disable");
        if (ServiceThread) {
            log.push_back("stop");
            Stop();
        }
    }
    void StartConnectionThreads() override
    {
        log.push_back("start");
        Start();
    }

    TUpdateUnitFacts facts;
    zString folder;
    std::vector<std::string> log;
    std::atomic<int> calls{0};
    // In the start order; stopped in the order Time, Service, GuiSync, LowLog.
    std::unique_ptr<SessionStandIn> LowLogThread, GuiSyncThread, ServiceThread, TimeThread;

private:
    void Start()
    {
        LowLogThread = std::make_unique<SessionStandIn>(calls);
        GuiSyncThread = std::make_unique<SessionStandIn>(calls);
        ServiceThread = std::make_unique<SessionStandIn>(calls);
        TimeThread = std::make_unique<SessionStandIn>(calls);
    }
    void Stop()
    {
        std::unique_ptr<SessionStandIn>* order[] = {&TimeThread, &ServiceThread, &GuiSyncThread,
                                                    &LowLogThread};
        for (auto* t : order) {
            if (!*t)
                continue;
            (*t)->Terminate();
            (*t)->WaitFor();
        }
        for (auto* t : order)
            t->reset();
    }
};

} // namespace updatetest
