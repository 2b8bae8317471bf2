// Drvstage: stages the USB driver's information file in the driver store, so
// that the system finds the driver when a unit is plugged in. Exit codes: 0
// staged, 1 the copy failed, 2 a wrong number of arguments.
#include "zformat.h"
#include "zucontext.h"
#include "zureport.h"

#include "oserror.h"
#include "osprocess.h"
#include "ossetup.h"

#include <cstdio>

int main()
{
    ZuInit(0, 0x80);
    if (zuContext->argc != 2) {
        zPrintf("Usage: Drvstage <source_inf_file>.inf\n");
        ZuClose(2, 0);
        OsExitProcess(2);
    }
    const zString& source = *zuContext->argv[1];
    zPrintf("Copying .inf file from \"%S\"...\n", source);
    if (OsStageDriverFile(source.GetPtr(), nullptr, 0)) {
        zPrintf("Copying completed successfully.\n");
        ZuClose(0, 0);
        OsExitProcess(0);
    }
    zString error;
    ZuSysErrText(error, OsGetLastError());
    ZuWarning("Error calling SetupCopyOEMInf -- " + error + "\r\n Press Enter to continue...");
    // One character, or the end of the input: a run without a terminal
    // must not hang here.
    fgetc(stdin);
    ZuClose(1, 0);
    OsExitProcess(1);
}
