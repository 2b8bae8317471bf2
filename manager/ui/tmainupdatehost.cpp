/*
 * Answers the firmware update's questions from TMain: whether a service thread exists, the unit's
 * facts read from that thread, and the program folder from the global context. Stopping and
 * restarting the connection threads is passed on to the window.
 */
#include "tmainupdatehost.h"

#include "tmain.h"
#include "tservicethread.h"
#include "zucontext.h"

bool TMainUpdateHost::SessionRunning()
{
    return ServiceThread != nullptr;
}

TUpdateUnitFacts TMainUpdateHost::UnitFacts()
{
    TUpdateUnitFacts facts;
    // With no session the caller gets the default-constructed facts.
    if (!ServiceThread)
        return facts;
    ServiceThread->GetFirmwareVersion(facts.firmwareMajor, facts.firmwareMinor);
    facts.deviceIp = ServiceThread->GetDeviceIp();
    ServiceThread->GetSystemPassword(facts.systemPassword);
    facts.unitSerial = ServiceThread->GetUnitSerial();
    facts.hwVersion = GetDeviceHwVersion();
    return facts;
}

zString TMainUpdateHost::ProgramFolder()
{
    return zuContext->programDir;
}

void TMainUpdateHost::StopConnectionThreads()
{
    main_.StopConnectionThreads();
}

void TMainUpdateHost::StartConnectionThreads()
{
    main_.StartConnectionThreads();
}
