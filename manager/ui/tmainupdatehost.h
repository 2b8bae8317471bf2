// What the firmware update asks of the main window, answered from the
// running session and the window's thread start and stop.
#pragma once

#include "tupdatehost.h"

class TMain;

class TMainUpdateHost final : public TUpdateHost
{
public:
    explicit TMainUpdateHost(TMain& main) : main_(main) {}

    bool SessionRunning() override;
    TUpdateUnitFacts UnitFacts() override;
    zString ProgramFolder() override;
    void StopConnectionThreads() override;
    void StartConnectionThreads() override;

private:
    TMain& main_;
};
