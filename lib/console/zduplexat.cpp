/*
 * Adds text writes and modem setup to a zDuplex channel. WriteLn goes through WriteS, and
 * InitModem sends its reset with WriteLn. It then waits for each answer in turn.
 */
#include "zduplexat.h"

#include "vokdevice.h"
#include "zformat.h"
#include "zureport.h"

void WriteS(zDuplex& channel, const zString& text, u32 mode, u32 ms)
{
    // Poll modes are rejected before any byte is written.
    if (mode == 2 || mode == 3)
        ZuInternal("zDuplex::WriteS does not supports poll modes");
    channel.Write(text.GetPtr(), text.GetLen(), mode, ms);
}

void WriteLn(zDuplex& channel, const zString& text, u32 mode, u32 ms)
{
    WriteS(channel, text, mode, ms);
    channel.Write("\r\n", 2, mode, ms);
}

void InitModem(zDuplex& channel, u32 reset)
{
    if (channel.traceOn == 1)
        zPrintf("zDuplex::InitModem==>DetectModem()<Cr><Lf>");
    u32 code = channel.DetectModem(1000);
    if (code != 0) {
        zString text;
        ZuFatal(
            zSprintf(text, "Bad VOK AT-command device attached: detection error code = %u", code));
    }
    const char* command = reset ? "AT!Z!" : "AT!";
    if (channel.traceOn == 1)
        zPrintf("%s<Cr><Lf>\"", command);
    WriteLn(channel, zString(command), 0, 0);
    // The answers are awaited in order: OK for the reset, then the fixed answer to "AT~~", then
    // its OK.
    channel.WaitFor("OK", 0, 0, 0);
    channel.Command("AT~~");
    channel.WaitFor(kVokAtTildeAnswer, 1, 0, 0);
    channel.WaitFor("OK", 1, 0, 0);
}
