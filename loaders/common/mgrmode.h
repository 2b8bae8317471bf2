// The writer side of the manager-mode stderr protocol: one line per event, a
// code letter, a separator and a payload, then CR LF. Reports become "W:",
// "F:" and "?=\"title\":" lines through ManagerMessageHook; percent and wait
// lines are written with zPrintErr.
#pragma once

#include "zformat.h"

// Writes text to standard error until every byte is out; a standard error
// that is gone (a closed pipe, a closed descriptor) ends the attempt.
void zPrintErrText(const zString& text);
void zPrintErrArgs(const char* format, ZuFmtArgs args);
template <typename... A> void zPrintErr(const char* format, const A&... a)
{
    if constexpr (sizeof...(A) == 0) {
        zPrintErrArgs(format, ZuFmtArgs{nullptr, 0});
    } else {
        const ZuFmtArg args[] = {zu_detail::fmtArg(a)...};
        zPrintErrArgs(format, ZuFmtArgs{args, sizeof...(A)});
    }
}

// The payload of a report line: the text on one physical line (every
// control byte a blank), never empty.
zString MgrPayload(const char* text);

// The library output hook of a loader run with /MgrMode.
void ManagerMessageHook(const void* piece, u32 number);
