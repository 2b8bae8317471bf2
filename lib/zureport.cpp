/*
 * Reports travel as nine numbered pieces, 0 to 8, which ZuReport hands to the context's output
 * hook while holding a recursive lock. The default hook, ZuDefaultOutput, streams the text pieces
 * to the console hook one character at a time. In no-console mode it instead builds the caption
 * and text in a static box area and shows them at piece 8, through the installed message-box hook
 * or on standard error. Piece 8 passes every kind except a warning to ZuClose. The fatal, internal
 * and run-time wrappers also end the process themselves if the output hook returns.
 */
#include "zureport.h"

#include "zucaller.h"
#include "zucontext.h"
#include "zuheap.h"
#include "zstring.h"

#include "oserror.h"
#include "osprocess.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

const char* const ZU_TITLE_WARNING = "*Warning*";
const char* const ZU_TITLE_FATAL = "*Fatal*";
const char* const ZU_TITLE_INTERNAL = "*Fatal* - (Internal)";

const u8 Ansi1251ToOem866[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xF0, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xF8, 0xD8, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF1, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
};

namespace
{

// One report at a time; recursive because a report's own shut-down may raise
// another on the same thread.
pthread_mutex_t reportLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// ZuSetMessageBoxHook may store from one thread while showBox reads on another; the release store
// and acquire load keep that free of a data race.
std::atomic<ZuMessageBoxHook> boxHook{nullptr};

// The message-box text of a no-console report: the caption, its zero, then
// the text. Static storage, so building a report never allocates; two areas
// because a box's shut-down can start one more report before the first ends.
constexpr u32 BOX_SIZE = 10244;
// The four bytes between BOX_LIMIT and BOX_SIZE hold the zeros piece 5 writes after a full
// caption. For example, with a caption at length 10239, piece 5 writes indices 10239 and 10240,
// and boxStore then keeps overwriting index 10240.
constexpr u32 BOX_LIMIT = 10240;
constexpr int BOX_AREAS = 2;

// buffer holds caption, zero, text, zero; length is the next write index and textStart the index
// just past the caption's zero.
struct BoxArea {
    char buffer[BOX_SIZE];
    u32 length;
    u32 textStart;
};

BoxArea boxAreas[BOX_AREAS];
int boxDepth = 0;     // areas in use
bool boxOpen = false; // the current report has an area (piece 1 came)

// The innermost open report's area; at depth 0 it falls back to area 0 rather than index -1.
BoxArea& currentBox()
{
    return boxAreas[boxDepth > 0 ? boxDepth - 1 : 0];
}

// Appends one byte and keeps the buffer terminated. Once length reaches BOX_LIMIT it steps back,
// so each further byte overwrites index BOX_LIMIT-1 and the caption plus text are cut there.
void boxStore(char c)
{
    BoxArea& b = currentBox();
    b.buffer[b.length] = c;
    b.length++;
    if (b.length >= BOX_LIMIT)
        b.length--;
    b.buffer[b.length] = 0;
}

// write may take fewer bytes than asked, so it loops; an error or a zero return drops the rest
// without any report.
void writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void showBox(const char* caption, const char* text, u32 kind)
{
    // A box of the program's own needs memory; without any, the text goes
    // where a box without a hook goes.
    ZuMessageBoxHook hook = boxHook.load(std::memory_order_acquire);
    if (hook && !ZuMemoryExhausted()) {
        hook(caption, text, kind);
        return;
    }
    // The console form of a box: on standard error, one report a line.
    writeAll(2, caption, strlen(caption));
    writeAll(2, " - ", 3);
    writeAll(2, text, strlen(text));
    writeAll(2, "\n", 1);
}

// Bit 0 of the context's modeFlags selects box output over console output.
bool noConsole()
{
    return (zuContext->modeFlags & 1) != 0;
}

// The terminating zero is not sent here; piece 8 sends it separately to mark the end of a report.
void consoleText(const char* text)
{
    for (const char* p = text; *p; ++p)
        zuContext->consoleCharHook(*p);
}

// A report that must end the process came back from its hook (a replaced
// hook that does not end it): end it here.
[[noreturn]] void endAfter(u32 kind)
{
    // OsExitProcess follows ZuClose so the function never returns, whatever ZuClose does; the kind
    // is the exit code.
    ZuClose(kind, 0);
    OsExitProcess(kind);
}

void reportText(const char* title, const zString& text, u32 kind)
{
    ZuReport(title, text.GetPtr(), kind);
}

void appendNumber(zString& s, u32 value)
{
    // Sixteen bytes hold the ten digits of the largest u32 and its terminator.
    char digits[16];
    snprintf(digits, sizeof digits, "%u", value);
    s += digits;
}

} // namespace

// Before any piece is sent, the kind is copied into k. Pieces 0 and 8 pass k's address, so a
// pre-report hook can change the kind that piece 8 then acts on.
void ZuReport(const char* title, const char* text, u32 kind)
{
    // Without a context there is no output hook to call.
    if (!zuContext)
        OsExitProcess(ZU_KIND_INTERNAL);
    pthread_mutex_lock(&reportLock);
    u32 k = kind;
    ZuOutputHook hook = zuContext->outputHook;
    // With a NULL text, piece 0 is skipped as well, so the pre-report hook does not run; piece 8
    // still closes for non-warning kinds.
    if (text) {
        hook(&k, 0);
        hook("\r\n", 1);
        hook(zuContext->programName.GetPtr(), 2);
        hook(" -- ", 3);
        hook(title ? title : "", 4);
        hook(" - ", 5);
        hook(text, 6);
        hook("\r\n", 7);
    }
    hook(&k, 8);
    pthread_mutex_unlock(&reportLock);
}

// The hook is cleared before it runs, so a report raised inside it reaches piece 0 again and finds
// nothing to run.
void ZuRunPreReportHook(const void* piece)
{
    if (ZuPreReportHook pre = zuContext->preReportHook) {
        zuContext->preReportHook = nullptr;
        pre(static_cast<u32*>(const_cast<void*>(piece)));
    }
}

// Example: for program name "kdr" and a warning "disk low", the console receives "\r\nkdr --
// *Warning* - disk low\r\n". A box instead gets caption "kdr -- *Warning*" and text "disk low",
// because piece 1 is not stored, piece 5 becomes the zero between them, and piece 7 is dropped.
void ZuDefaultOutput(const void* piece, u32 number)
{
    switch (number) {
    case 0:
        ZuRunPreReportHook(piece);
        return;
    case 1:
        if (noConsole()) {
            // Depth stays at most BOX_AREAS, so a third nested report reuses the innermost area
            // and resets its contents.
            if (boxDepth < BOX_AREAS)
                boxDepth++;
            // Pieces 2 to 6 are stored only while boxOpen is set, so in box mode they are dropped
            // unless piece 1 came first.
            boxOpen = true;
            BoxArea& b = currentBox();
            b.length = 0;
            b.textStart = 0;
            b.buffer[0] = 0;
            return;
        }
        consoleText(static_cast<const char*>(piece));
        return;
    case 5:
        if (noConsole()) {
            if (!boxOpen)
                return;
            BoxArea& b = currentBox();
            // Terminates the caption, steps past that zero and starts the text there.
            b.buffer[b.length] = 0;
            b.length++;
            b.textStart = b.length;
            b.buffer[b.length] = 0;
            return;
        }
        consoleText(static_cast<const char*>(piece));
        return;
    case 7:
        if (!noConsole())
            consoleText(static_cast<const char*>(piece));
        return;
    case 8: {
        u32 kind = *static_cast<const u32*>(piece);
        if (!noConsole()) {
            // The zero character tells the console hook that the report is complete.
            zuContext->consoleCharHook(0);
        } else if (boxOpen) {
            BoxArea& b = currentBox();
            boxOpen = false;
            // The caption runs from the buffer's start up to the zero piece 5 wrote.
            showBox(b.buffer, b.buffer + b.textStart, kind);
            if (boxDepth > 0)
                boxDepth--;
        }
        // A warning returns to the caller; every other kind goes to ZuClose with the kind.
        if (kind != ZU_KIND_WARNING)
            ZuClose(kind, 0);
        return;
    }
    default: // 2, 3, 4, 6
        if (noConsole()) {
            if (!boxOpen)
                return;
            for (const char* p = static_cast<const char*>(piece); *p; ++p)
                boxStore(*p);
            return;
        }
        consoleText(static_cast<const char*>(piece));
        return;
    }
}

void ZuSetMessageBoxHook(ZuMessageBoxHook hook)
{
    boxHook.store(hook, std::memory_order_release);
}

void ZuWarning(const char* text)
{
    ZuReport(ZU_TITLE_WARNING, text, ZU_KIND_WARNING);
}

void ZuWarning(const zString& text)
{
    reportText(ZU_TITLE_WARNING, text, ZU_KIND_WARNING);
}

void ZuFatal(const char* text)
{
    ZuReport(ZU_TITLE_FATAL, text, ZU_KIND_FATAL);
    // Reached only when the output hook returns.
    endAfter(ZU_KIND_FATAL);
}

void ZuFatal(const zString& text)
{
    reportText(ZU_TITLE_FATAL, text, ZU_KIND_FATAL);
    endAfter(ZU_KIND_FATAL);
}

void ZuInternal(const char* text)
{
    ZuReport(ZU_TITLE_INTERNAL, text, ZU_KIND_INTERNAL);
    endAfter(ZU_KIND_INTERNAL);
}

void ZuInternal(const zString& text)
{
    reportText(ZU_TITLE_INTERNAL, text, ZU_KIND_INTERNAL);
    endAfter(ZU_KIND_INTERNAL);
}

void ZuFatalSys(const zString& text, i32 code)
{
    // -1 becomes 0xFFFFFFFF, which ZuSysErrText replaces with the thread's last error.
    u32 c = static_cast<u32>(code);
    zString errText;
    // ZuSysErrText fills errText and returns it. With code 2, full reads: text, " -- ", the
    // system's text for 2, ". (2.)".
    zString full = text + " -- " + ZuSysErrText(errText, c);
    ZuFatal(full);
}

void ZuInternalSys(const zString& text, i32 code)
{
    u32 c = static_cast<u32>(code);
    zString errText;
    zString full = text + " -- " + ZuSysErrText(errText, c);
    ZuInternal(full);
}

void ZuRunTimeError(const char* text, u32 address)
{
    char title[40];
    // Forty bytes fit the 27-byte title, including its terminator. Example: address 0x1A2B gives
    // "RunTime error at 00001A2Bh".
    snprintf(title, sizeof title, "RunTime error at %08Xh", address);
    ZuReport(title, text, ZU_KIND_RUNTIME);
    endAfter(ZU_KIND_RUNTIME);
}

void ZuRunTimeErrorAt(const void* returnAddress, const char* format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    // Longer formatted texts are cut to 159 characters.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The error's address is ZuModuleOffset's result for the raw return address.
    ZuRunTimeError(text, ZuModuleOffset(returnAddress));
}

void ZuUninitialized(const char* operation, u32 address)
{
    char text[256];
    // A long operation name is cut so the whole text fits 255 characters; a NULL name becomes
    // empty.
    snprintf(text, sizeof text, "Uninitialized object reference by \"%s\"",
             operation ? operation : "");
    ZuRunTimeError(text, address);
}

void ZuAbstractCall(const char* method)
{
    zString text("Call to the abstract method ");
    text += method ? method : "";
    ZuInternal(text);
}

zString& ZuSysErrText(zString& result, u32 code)
{
    // The last error is fetched before any other call can change it.
    if (code == 0xFFFFFFFFu)
        code = OsGetLastError();
    char text[256];
    zString message;
    if (OsErrorText(code, text, sizeof text)) {
        // Shaped like the system's own texts: a sentence and a blank.
        message = text;
        message += ". ";
    } else {
        // Unknown codes yield no space before the bracket. For example, code 99999 gives
        // "Unresolved error code 99999.(99999.)".
        message = "Unresolved error code ";
        appendNumber(message, code);
        message += ".";
    }
    // Texts here are UTF-8 and consoles take them as they are, so no code
    // page translation is applied.
    message += "(";
    appendNumber(message, code);
    message += ".)";
    // Returning result lets callers use it inside an expression, as ZuFatalSys does.
    result = message;
    return result;
}
