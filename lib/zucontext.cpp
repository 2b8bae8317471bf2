/*
 * Holds the process-wide ZuContext and its start and end. ZuInit creates the context if needed,
 * records console mode, time zone and the arguments, and starts a watchdog thread plus a parked
 * abort thread. Both threads run ZuWdtThread, told apart by a mode packed into the thread
 * argument. ZuClose arms the abort thread, runs the registered cleanups, frees the argument
 * strings and joins the watchdog; initState requires exactly one ZuInit before exactly one
 * ZuClose. ZuClock turns the OS tick into a 10 ms count that never goes back, kept in one atomic
 * word.
 */
#include "zucontext.h"

#include "zformat.h"
#include "zucaller.h"
#include "zuheap.h"
#include "zureport.h"
#include "ztext.h"

#include "osclock.h"
#include "oserror.h"
#include "osevent.h"
#include "osprocess.h"
#include "osthread.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

ZuContext* zuContext = nullptr;

namespace
{

constexpr u32 WDT_STACK = 1024;
// Each wait that ends without a wake takes one off the active counter, so with this 60000 default
// those counters count minutes.
std::atomic<u32> wdtPeriodMs{60000};
// Wakes the WDT loop: to stop it (ZuClose) or to take a new period.
OsEvent* wdtWake = nullptr;
std::atomic<bool> wdtStopping{false};
// The abort thread of ZuClose (mode 1): started by ZuInit, it waits for
// abortArm, so that closing needs neither memory nor a new thread.
constexpr u32 ABORT_AT_CLOSE = 1;
OsThread* abortGuard = nullptr;
OsEvent* abortArm = nullptr;

// ZuClock's state, wraps in the high word and the last accepted tick in the
// low word, updated as one, so concurrent callers never see the clock go back.
std::atomic<u64> clockState{0};

// Whichever of the reporting watchdog and ZuClose swaps first gets the thread; the other sees
// nullptr, so a thread is never both detached and joined.
OsThread* takeThread(OsThread** field)
{
    return __atomic_exchange_n(field, nullptr, __ATOMIC_ACQ_REL);
}

void ZuWdtThread(void* arg);

void* modeArg(u32 mode)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(mode));
}

// While generalTaskMinutes is nonzero it counts down, otherwise watchdogMinutes does; with the
// default 30 and a 60000 ms period, the report comes after 30 quiet waits unless the counter is
// stored again meanwhile.
void wdtLoop()
{
    for (;;) {
        if (wdtWake->Wait(wdtPeriodMs.load(std::memory_order_relaxed))) {
            if (wdtStopping.load(std::memory_order_acquire))
                return;
            continue;
        }
        // Once ZuClose has published the abort thread the process is closing, so the countdown
        // stops and no timeout is reported.
        if (__atomic_load_n(&zuContext->abortThread, __ATOMIC_ACQUIRE))
            continue;
        const char* text = nullptr;
        if (zuContext->generalTaskMinutes != 0) {
            // fetch_sub yields the old value, so only the step from 1 to 0 reports.
            if (zuContext->generalTaskMinutes.fetch_sub(1) == 1)
                text = "General task execution timeout occured";
        } else if (zuContext->watchdogMinutes != 0) {
            if (zuContext->watchdogMinutes.fetch_sub(1) == 1)
                text = "WatchDog task execution timeout occured";
        }
        if (!text)
            continue;
        // This thread reports; the coming ZuClose must not wait for it.
        if (OsThread* self = takeThread(&zuContext->wdtThread))
            OsDetachThread(self);
        // Ends the process even while the report's box stays open.
        if (OsThread* abort = OsStartThread(ZuWdtThread, modeArg(2), WDT_STACK))
            OsDetachThread(abort);
        ZuReport(ZU_TITLE_INTERNAL, text, ZU_KIND_WATCHDOG);
        OsExitProcess(ZU_KIND_WATCHDOG);
    }
}

// Sleeps exitTimeout seconds per mode unit, then prints the notice and exits; mode 1 waits 360 s
// with the default.
void abortLoop(u32 mode)
{
    OsSleep(zuContext->exitTimeout * mode * 1000u);
    zPrintf("\r\n\r\n*** Task was aborted via Exit timeout abort mode %u.\r\n\r\n", mode);
    OsExitProcess(ZU_KIND_ABORT);
}

// Mode 0 runs the watchdog loop; mode 1 parks until ZuClose sets abortArm, then counts down; any
// other mode counts down at once.
void ZuWdtThread(void* arg)
{
    u32 mode = static_cast<u32>(reinterpret_cast<uintptr_t>(arg));
    if (mode == 0) {
        wdtLoop();
        return;
    }
    if (mode == ABORT_AT_CLOSE)
        abortArm->Wait(OsEvent::Infinite);
    abortLoop(mode);
}

// Each argument lives in a ZuNew block built in place; ZuClose runs its destructor and releases it
// with ZuDelete, so the two stay paired.
void appendArgument(zData& list, const zString& piece)
{
    zString* arg = new (ZuNew(sizeof(zString))) zString(piece);
    list.AppendPointer(arg);
}

// Derives the names from argv[0], the expanded module path: /opt/app/MyTool.bin gives programPath
// /opt/app/MyTool, baseName and programName Mytool, programDir /opt/app/.
void setNames()
{
    ZuContext& c = *zuContext;
    zStripExt(c.programPath, *c.argv[0]);
    zString base;
    zFileNameExt(base, c.programPath);
    zLower(c.baseName, base);
    if (c.baseName.GetLen() > 0)
        c.baseName[0] = zToUpper(c.baseName[0]);
    c.programName = c.baseName;
    zString dir;
    zAddSlash(c.programDir, zFilePath(dir, c.programPath));
}

// ZuNew fills the block with 0xEE, so each scalar field and hook is set here; the general-task
// limit starts at 30 watchdog periods and exitTimeout at 360 seconds.
void makeContext()
{
    void* mem = ZuNew(sizeof(ZuContext));
    ZuContext* c = new (mem) ZuContext;
    c->outputHook = ZuDefaultOutput;
    c->preReportHook = nullptr;
    c->exitHook = ZuExit;
    c->consoleCharHook = zConsoleChar;
    c->argc = 0;
    c->argv = nullptr;
    c->zoneMinutes = 0;
    c->modeFlags = 0;
    c->generalTaskMinutes = 30;
    c->watchdogMinutes = 0;
    c->exitTimeout = 360;
    c->initState = 0;
    c->randomSeed = 0;
    c->clockStart = 0;
    c->tickWraps = 0;
    c->lastTick = 0;
    c->textTable = nullptr;
    c->winsockStarted = 0;
    c->boxOwner = nullptr;
    c->wdtThread = nullptr;
    c->abortThread = nullptr;
    c->wsaData = nullptr;
    zuContext = c;
}

// Extends the 32-bit OS tick to 64 bits. A smaller tick counts as a wrap only when the stored one
// had its top bit set and the new one does not, e.g. 0xFFFFFFF0 then 0x10; any other drop reuses
// the stored tick, so the result never goes back. A failed exchange reloads state and the tick is
// read again.
u64 rawClock()
{
    u64 state = clockState.load(std::memory_order_acquire);
    for (;;) {
        u32 t = OsTickCount();
        u32 last = static_cast<u32>(state);
        u32 wraps = static_cast<u32>(state >> 32);
        if (t < last) {
            if ((last & 0x80000000u) && !(t & 0x80000000u)) {
                wraps++;
                last = t;
            } else {
                t = last;
            }
        } else {
            last = t;
        }
        u64 next = (static_cast<u64>(wraps) << 32) | last;
        if (next == state ||
            clockState.compare_exchange_weak(state, next, std::memory_order_acq_rel)) {
            // Adding 5 before dividing rounds to nearest: 1234 gives 123, 1235 gives 124.
            return ((static_cast<u64>(wraps) << 32) + t + 5) / 10;
        }
    }
}

} // namespace

void ZuInit(u32 flags, u32 probe)
{
    if (!zuContext)
        makeContext();
    ZuContext& c = *zuContext;

    if (flags & ZU_INIT_NO_CONSOLE)
        c.modeFlags |= 1;
    else if (!(flags & ZU_INIT_SKIP_CONSOLE_TEST) && !OsStdErrIsConsole())
        c.modeFlags |= 1;

    if (c.initState != 0) {
        zString text;
        ZuFatal(zSprintf(text, "Bad ZuLib::ZuInit initialization state = %u", c.initState));
    }
    c.initState++;
    OsIgnoreSigpipe();

    // clockStart is still 0 inside this ZuClock call; subtracting one makes the next ZuClock in
    // the same 10 ms unit return 1.
    c.clockStart = ZuClock() - 1;

    int32_t minutes;
    OsZoneState state;
    if (!OsGetTimeZone(&minutes, &state))
        ZuInternalSys("Could not get time zone information", -1);
    c.zoneMinutes = minutes;

    if (!(flags & ZU_INIT_BUFFERED_STDOUT))
        setvbuf(stdout, nullptr, _IONBF, 0);

    // probe must hold exactly 0x80 in its low byte and nothing in bits 8-15; sign extension of a
    // char 0x80 yields 0xFFFFFF80, which trips this test.
    if (probe & 0xFF00u)
        ZuInternal("Main routine was compiled with default char type = signed");
    // The library's own widening of the low byte: above 0xFF only where plain
    // char is signed.
    if constexpr (std::is_signed_v<char>) {
        if (probe & 0x80u)
            ZuInternal("ZuCommon was compiled with default char type = signed");
    }
    if ((probe & 0xFFu) != 0x80u)
        ZuInternal("Extra parameter while call ZuInit");

    char path[PATH_MAX];
    OsModuleFileName(path, sizeof path);
    zString full;
    FExpand(full, zString(path), nullptr);
    c.argList.Clear();
    appendArgument(c.argList, full);
    ZuCommandTail(c.cmdTail, zString(OsCommandLine()));
    c.argc = 1 + ZuSplitArguments(c.cmdTail, c.argList);
    c.argv = reinterpret_cast<zString**>(c.argList.Data());

    setNames();

    wdtWake = new (ZuNew(sizeof(OsEvent))) OsEvent;
    c.wdtThread = OsStartThread(ZuWdtThread, modeArg(0), WDT_STACK);
    if (!c.wdtThread)
        ZuInternalSys("Could not start WDT thread", -1);
    abortArm = new (ZuNew(sizeof(OsEvent))) OsEvent;
    abortGuard = OsStartThread(ZuWdtThread, modeArg(ABORT_AT_CLOSE), WDT_STACK);
    if (!abortGuard)
        ZuInternalSys("Could not start WDT task abort thread", -1);
    OsDetachThread(abortGuard);

    ZuRandomize();
}

void ZuClose(u32 code, u32 noExit)
{
    ZuContext& c = *zuContext;
    // Only the step from 1 to 2 is accepted; any other old value is reported as fatal, then the
    // exit hook and OsExitProcess end the process with the run-time kind.
    u32 old = c.initState++;
    if (old != 1) {
        c.initState = 1;
        zString text;
        zSprintf(text, "Bad ZuLib::ZuClose initialization state = %u", old);
        ZuReport(ZU_TITLE_FATAL, text.GetPtr(), ZU_KIND_FATAL);
        c.initState = old + 1;
        c.exitHook(ZU_KIND_RUNTIME);
        OsExitProcess(ZU_KIND_RUNTIME);
    }
    if (__atomic_load_n(&c.abortThread, __ATOMIC_ACQUIRE))
        return;

    // The abort thread waits from ZuInit on: a shut-down may come from a
    // report raised with the memory exhausted, which could start no thread,
    // and must not try (the failed start would report and close again).
    __atomic_store_n(&c.abortThread, abortGuard, __ATOMIC_RELEASE);
    // From here the parked thread ends the process after exitTimeout seconds, 360 by default,
    // unless it has already exited.
    abortArm->Set();

    // The count is read again on each pass, so a routine appended by a cleanup still runs.
    for (u32 i = 0; i < c.cleanupList.PointerCount(); ++i) {
        auto routine =
            reinterpret_cast<ZuCleanup>(reinterpret_cast<uintptr_t>(c.cleanupList.PointerAt(i)));
        c.cleanupList.SetPointerAt(i, nullptr); // a report inside must not run it twice
        if (routine)
            routine();
    }

    for (u32 i = 0; i < c.argc; ++i) {
        if (c.argv && c.argv[i]) {
            zString* arg = c.argv[i];
            c.argv[i] = nullptr;
            arg->~zString();
            ZuDelete(arg);
        }
    }

    if (OsThread* wdt = takeThread(&c.wdtThread)) {
        wdtStopping.store(true, std::memory_order_release);
        wdtWake->Set();
        if (!OsJoinThread(wdt))
            ZuInternalSys("Could not terminate WDT thread", -1);
    }

    // With noExit nonzero the caller keeps running; otherwise the exit hook, ZuExit by default,
    // ends the process with code.
    if (!noExit)
        c.exitHook(code);
}

// For "/a b/prog" -x y the quote ends the name and the tail is -x y; for prog -x the blank does
// and it is -x. No terminator, as with a bare name or an empty line, gives an empty tail.
zString& ZuCommandTail(zString& result, const zString& line)
{
    const char* s = line.GetPtr();
    const u32 n = line.GetLen();
    char terminator = (n > 0 && s[0] == '"') ? '"' : ' ';
    u32 i = 1;
    while (i < n && s[i] != terminator)
        i++;
    if (i >= n)
        result = "";
    else
        zTrim(result, line.Copy(i + 1, 0xFFFFFFFFu), ZU_BLANK_TAB);
    return result;
}

// For a "b c" d the pieces are a, b c and d: the quote starts at 2 and closes at 6, and d ends
// unterminated, so 3 is returned.
u32 ZuSplitArguments(const zString& tail, zData& argList)
{
    const char* s = tail.GetPtr();
    const u32 n = tail.GetLen();
    u32 count = 0;
    u32 i = 0;
    for (;;) {
        while (i < n && s[i] == ' ')
            i++;
        char terminator = ' ';
        if (i < n && s[i] == '"') {
            terminator = '"';
            i++;
        }
        u32 end = i;
        while (end < n && s[end] != terminator)
            end++;
        const bool found = end < n;
        zString piece;
        zTrim(piece, tail.Copy(i, end - i), ZU_BLANK_TAB);
        // a "" b yields only a: the empty quoted piece stops the split.
        if (piece.GetLen() == 0)
            return count;
        appendArgument(argList, piece);
        count++;
        if (!found)
            return count;
        i = terminator == '"' ? end + 1 : end;
    }
}

void ZuAddCleanup(ZuCleanup routine)
{
    zuContext->cleanupList.AppendPointer(
        reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(routine)));
}

// The low 32 bits of the 10 ms count wrap after about 497 days; unsigned subtraction keeps the
// difference right across that wrap.
u32 ZuClock()
{
    u32 value = static_cast<u32>(rawClock());
    return value - (zuContext ? zuContext->clockStart : 0);
}

// The state is cleared so the new source's first tick is not taken for a step back; clockStart is
// zeroed first because ZuClock subtracts it.
void ZuSetTickSource(u32 (*source)())
{
    OsSetTickSource(source);
    clockState.store(0, std::memory_order_release);
    if (zuContext) {
        zuContext->clockStart = 0;
        zuContext->clockStart = ZuClock() - 1;
    }
}

// A linear congruential step modulo 2^32: seed 0 gives 1, then 134775814.
u32 ZuRandom()
{
    zuContext->randomSeed = zuContext->randomSeed * 134775813u + 1u;
    return zuContext->randomSeed;
}

void ZuRandomize()
{
    zTimeRec now;
    ZuLocalTime(now);
    zuContext->randomSeed =
        (now.milliseconds << 24) + (now.hour << 16) + (now.minute << 8) + now.second;
    ZuRandom();
    ZuRandom();
    ZuRandom();
}

zTimeRec& ZuLocalTime(zTimeRec& record)
{
    OsLocalTime t{};
    OsGetLocalTime(&t);
    record.day = t.day;
    record.month = t.month;
    record.year = t.year;
    // Turns a Sunday-0 week into Monday-0: Sunday 0 becomes 6, Monday 1 becomes 0.
    record.weekday = (t.dayOfWeek + 6) % 7; // Monday 0 ... Sunday 6
    record.hour = t.hour;
    record.minute = t.minute;
    record.second = t.second;
    record.milliseconds = t.milliseconds;
    int32_t minutes;
    OsZoneState state;
    if (!OsGetTimeZone(&minutes, &state))
        ZuInternalSys("Could not get time zone information", -1);
    zuContext->zoneMinutes = minutes;
    record.zone = static_cast<u32>(minutes);
    return record;
}

// noinline keeps ZuCallerAddress naming FExpand's caller. An empty name or a failed OsFullPathName
// builds the error text; without error it is fatal, else result gets a marker string.
__attribute__((noinline)) zString& FExpand(zString& result, const zString& name, zData* error)
{
    if (error) {
        error->Clear();
        error->errorCode = 0;
    }
    zString text;
    u32 code = 0;
    if (name.GetLen() == 0) {
        zSprintf(text, "Attempt to resolve empty file name at %08Xh", ZuCallerAddress());
    } else {
        char buf[PATH_MAX];
        if (OsFullPathName(name.GetPtr(), buf, sizeof buf) != 0) {
            result = buf;
            return result;
        }
        code = OsGetLastError();
        zString errText;
        text = zString("Could not resolve file name \"") + name + "\" -- " +
               ZuSysErrText(errText, code);
    }
    if (!error)
        ZuFatal(text);
    *error = text;
    error->errorCode = code;
    result = "???FExpand_ERROR???";
    return result;
}

u16 zSwap16(u16 value)
{
    return static_cast<u16>((value >> 8) | (value << 8));
}

u32 zSwap32(u32 value)
{
    return __builtin_bswap32(value);
}

void zCopyDwords(void* destination, const void* source, u32 count)
{
    memmove(destination, source, static_cast<size_t>(count) * 4u);
}

void zConsoleChar(char c)
{
    if (c == 0)
        return;
    u32 written;
    OsWriteStd(2, &c, 1, &written);
}

// Code 2 returns count whatever the write did, so its failures are never fatal; codes 1 and 3 are
// fatal on failure and return the bytes written.
u32 zWriteStdIo(u32 code, const void* buffer, u32 count)
{
    if (code < 1 || code > 3) {
        zString text;
        ZuInternal(zSprintf(text, "zWriteStdIo with unsupported source code = %u.", code));
    }
    u32 written = 0;
    bool ok = OsWriteStd(code, buffer, count, &written);
    if (code == 2)
        return count;
    if (!ok) {
        zString text;
        ZuFatalSys(zSprintf(text, "Could not zWriteStdIo to the #%u", code), -1);
    }
    return written;
}

void ZuExit(u32 code)
{
    OsExitProcess(code);
}

// The loop reads the period at each wait, so the wake applies a new period at once instead of
// after the current wait.
void ZuSetWdtPeriod(u32 ms)
{
    wdtPeriodMs.store(ms, std::memory_order_relaxed);
    if (wdtWake)
        wdtWake->Set();
}
