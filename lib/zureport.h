// Reports: a title, a text and a kind, written piece by piece through the
// context's output hook. The kind is also the exit code: a warning returns,
// every other report ends the process through ZuClose.
#pragma once

#include "zutypes.h"

class zString;

enum ZuReportKind : u32 {
    ZU_KIND_NONE = 0,
    ZU_KIND_WARNING = 1,
    ZU_KIND_FATAL = 2,
    ZU_KIND_INTERNAL = 3,
    ZU_KIND_RUNTIME = 4,
    ZU_KIND_MEMORY = 5,
    ZU_KIND_WATCHDOG = 6,
    ZU_KIND_ABORT = 7,
};

extern const char* const ZU_TITLE_WARNING;  // "*Warning*"
extern const char* const ZU_TITLE_FATAL;    // "*Fatal*"
extern const char* const ZU_TITLE_INTERNAL; // "*Fatal* - (Internal)"

// Hands the nine pieces of one report to the output hook. Without a context
// the process ends with exit code 3 and nothing is shown. A NULL text sends
// piece 8 alone. Returns when the hook returns.
void ZuReport(const char* title, const char* text, u32 kind);

void ZuWarning(const zString& text);
void ZuWarning(const char* text);
[[noreturn]] void ZuFatal(const zString& text);
[[noreturn]] void ZuFatal(const char* text);
[[noreturn]] void ZuInternal(const zString& text);
[[noreturn]] void ZuInternal(const char* text);
// code -1 (0xFFFFFFFF) means the calling thread's last system error.
[[noreturn]] void ZuFatalSys(const zString& text, i32 code);
[[noreturn]] void ZuInternalSys(const zString& text, i32 code);
// Title "RunTime error at " + 8 hex digits + "h", kind 4.
[[noreturn]] void ZuRunTimeError(const char* text, u32 address);
// ZuRunTimeError with a printf-style text (numbers, no strings of unknown
// length: the text is cut at 160 characters) at a raw return address.
[[noreturn]] __attribute__((format(printf, 2, 3))) void ZuRunTimeErrorAt(const void* returnAddress,
                                                                         const char* format, ...);
[[noreturn]] void ZuUninitialized(const char* operation, u32 address);
[[noreturn]] void ZuAbstractCall(const char* method);
// ZuInternalF (format, arguments...) lives in zformat.h.

// The default output hook.
void ZuDefaultOutput(const void* piece, u32 number);
// Piece 0 of a report: the context's pre-report hook, once (it is cleared
// before it runs), with the report's kind word.
void ZuRunPreReportHook(const void* piece);

// Where a no-console report's box goes: KdrMgr installs a Qt message box.
// The default (nullptr) writes caption and text to standard error, as does
// every report once the memory is exhausted (a box would need some).
typedef void (*ZuMessageBoxHook)(const char* caption, const char* text, u32 kind);
void ZuSetMessageBoxHook(ZuMessageBoxHook hook);

// The text of a system error code and "(" code ".)"; 0xFFFFFFFF is the last
// error of the calling thread.
zString& ZuSysErrText(zString& result, u32 code);

// Code page 1251 to 866, a permutation of the 256 byte values.
extern const u8 Ansi1251ToOem866[256];
