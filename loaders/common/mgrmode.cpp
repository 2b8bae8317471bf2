/*
 * Sends manager-mode output to standard error. zPrintErrText keeps writing until every byte is
 * out, and retries with a zero sleep only after a sharing-violation error. MgrPayload flattens a
 * text to one printable line. ManagerMessageHook maps each output piece, by its number, to a
 * report prefix, a payload line or the process close.
 */
#include "mgrmode.h"

#include "ztext.h"
#include "zucontext.h"
#include "zureport.h"

#include "osclock.h"
#include "oserror.h"
#include "osprocess.h"

#include <cstring>

namespace
{

constexpr u32 kStdErr = 3;
// A payload must carry something, or the manager's parser sees a line
// without its text.
constexpr char kNoText[] = "(no text)";

} // namespace

void zPrintErrText(const zString& text)
{
    const char* p = text.GetPtr();
    u32 left = text.GetLen();
    while (left > 0) {
        u32 written = 0;
        bool ok = OsWriteStd(kStdErr, p, left, &written);
        // A partial write moves past what went out, so the next attempt resumes there instead of
        // resending it.
        p += written;
        left -= written;
        // Only a full pipe is worth waiting for; anything else will not
        // get better.
        if (!ok && OsGetLastError() != OS_ERROR_SHARING_VIOLATION)
            return;
        if (left > 0)
            OsSleep(0);
    }
}

void zPrintErrArgs(const char* format, ZuFmtArgs args)
{
    zString text;
    zPrintErrText(zVSprintf(text, format, args));
}

zString MgrPayload(const char* text)
{
    zString payload(text ? text : "");
    for (u32 i = 0; i < payload.GetLen(); ++i) {
        u8 c = static_cast<u8>(payload.GetPtr()[i]);
        if (c < 0x20 || c == 0x7F)
            payload.GetPtr()[i] = ' ';
    }
    zString trimmed;
    zTrim(trimmed, payload, ZU_BLANK_TAB);
    // Only the blank check uses the trimmed copy; the untrimmed payload is what returns, so "  a "
    // stays "  a ".
    return trimmed.GetLen() != 0 ? payload : zString(kNoText);
}

void ManagerMessageHook(const void* piece, u32 number)
{
    switch (number) {
    case 0:
        ZuRunPreReportHook(piece);
        return;
    case 4: {
        const char* title = static_cast<const char*>(piece);
        if (strcmp(title, ZU_TITLE_WARNING) == 0)
            zPrintErrText("W:");
        else if (strcmp(title, ZU_TITLE_FATAL) == 0)
            zPrintErrText("F:");
        else
            zPrintErr("?=\"%S\":", MgrPayload(title));
        return;
    }
    case 6:
        zPrintErr("%S\r\n", MgrPayload(static_cast<const char*>(piece)));
        return;
    case 8: {
        u32 kind = *static_cast<const u32*>(piece);
        // Any report kind other than a warning closes the process, with the kind's low 15 bits as
        // the exit code.
        if (kind != ZU_KIND_WARNING)
            ZuClose(kind & 0x7FFF, 0);
        return;
    }
    default:
        return;
    }
}
