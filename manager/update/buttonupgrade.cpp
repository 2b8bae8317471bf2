#include "buttonupgrade.h"

#include "dialogsupport.h"
#include "tupdateprep.h"
#include "tupdateproc.h"

#include <memory>

void ButtonUpgradeClick(TUpdateHost& host, TUpdatePrep& prep, TUpdateProc& proc,
                        const TUpdateSeams& seams)
{
    if (!host.SessionRunning())
        return;
    const TUpdateUnitFacts facts = host.UnitFacts();
    prep.SetFirmwareVersion(facts.firmwareMajor, facts.firmwareMinor);
    prep.SetIpAddress(facts.deviceIp);
    prep.SetPassword(facts.systemPassword);
    prep.SetExpectedHwVersion(facts.hwVersion);
    if (prep.exec() != kMrOk)
        return;

    // The unit may have gone while the dialog was open; its last values are
    // still what the operator saw.
    const zString serial = host.SessionRunning() ? host.UnitFacts().unitSerial : facts.unitSerial;
    zString password;
    prep.GetPassword(password);
    proc.SetImagePath(prep.ImagePath());
    proc.SetProgramFolder(host.ProgramFolder());
    proc.SetUpdateJob(prep.InterfaceIndex(), prep.GetIpAddress(), password, prep.SkipConnCheck(),
                      serial.GetPtr(), prep.ComPortIndex() + 1);

    proc.PrepareRun();
    proc.SetUpdateThread(std::make_unique<TUpdateThread>(proc, host, facts.hwVersion, seams));
    proc.exec();

    // Only a flow stops the threads; after a failed pre-check they still run.
    if (!host.SessionRunning())
        host.StartConnectionThreads();
}
