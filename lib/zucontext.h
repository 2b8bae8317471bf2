// The one library context of a process, start-up and shut-down, the 10 ms
// clock and the small process-level routines beside them.
#pragma once

#include "zdata.h"
#include "zstring.h"
#include "ztimerec.h"
#include "zutypes.h"

#include <atomic>

struct OsThread;

typedef void (*ZuOutputHook)(const void* piece, u32 number);
typedef void (*ZuPreReportHook)(u32* kind);
typedef void (*ZuExitHook)(u32 code);
typedef void (*ZuConsoleCharHook)(char c);
typedef void (*ZuCleanup)();

struct ZuContext {
    zString cmdTail;
    ZuOutputHook outputHook;
    zData cleanupList; // ZuCleanup pointers, in order of registration
    ZuPreReportHook preReportHook;
    ZuExitHook exitHook;
    ZuConsoleCharHook consoleCharHook;
    u32 argc;
    zString** argv;  // the buffer of argList
    i32 zoneMinutes; // local time minus UTC, east positive
    zString programName;
    zString baseName;
    zString programDir;                  // ends in '/'
    zString programPath;                 // without extension
    u32 modeFlags;                       // bit 0: no console
    std::atomic<u32> generalTaskMinutes; // re-armed by one store
    std::atomic<u32> watchdogMinutes;
    u32 exitTimeout; // seconds per abort-mode unit
    u32 initState;   // 0 before ZuInit, 1 running, 2 closing
    u32 randomSeed;
    zData argList;
    u32 clockStart;
    u32 tickWraps;       // unused: ZuClock keeps wraps and last tick as one atomic
    u32 lastTick;        // unused, as tickWraps
    const u8* textTable; // translation for zFile::WriteLn, when set
    u32 winsockStarted;
    void* boxOwner; // owner window of report boxes (KdrMgr)
    OsThread* wdtThread;
    OsThread* abortThread; // nonzero: closing (the abort thread, waiting since ZuInit)
    void* wsaData;
};

// The context; nullptr before the first ZuInit.
extern ZuContext* zuContext;

constexpr u32 ZU_INIT_BUFFERED_STDOUT = 1;
constexpr u32 ZU_INIT_SKIP_CONSOLE_TEST = 2;
constexpr u32 ZU_INIT_NO_CONSOLE = 4;

void ZuInit(u32 flags, u32 probe);
void ZuClose(u32 code, u32 noExit);
// The command line after the program's own name, trimmed: a leading double
// quote ends the name at the next one, else the next blank does.
zString& ZuCommandTail(zString& result, const zString& commandLine);
// Splits a command tail into new heap zStrings appended to argList (pointer
// entries); blanks separate, a leading double quote runs to the next one, an
// empty piece ends the list. Returns the number appended.
u32 ZuSplitArguments(const zString& tail, zData& argList);
// Appends a routine that ZuClose runs, in order of registration.
void ZuAddCleanup(ZuCleanup routine);

// Time since ZuInit in 10 ms units; 1 right after ZuInit; never goes back.
u32 ZuClock();
u32 ZuRandom();
void ZuRandomize();
zTimeRec& ZuLocalTime(zTimeRec& record);
// Full path of name; error NULL makes errors fatal, else error receives the
// text and its errorCode the system code.
zString& FExpand(zString& result, const zString& name, zData* error);

u16 zSwap16(u16 value);
u32 zSwap32(u32 value);
void zCopyDwords(void* destination, const void* source, u32 count);
void zConsoleChar(char c);
u32 zWriteStdIo(u32 code, const void* buffer, u32 count);
void ZuExit(u32 code);

// Test seams: the WDT loop's period (60000 ms unless replaced); the tick
// source behind ZuClock (nullptr restores the real one), which also restarts
// the clock so that the next ZuClock() returns 1.
void ZuSetWdtPeriod(u32 ms);
void ZuSetTickSource(u32 (*source)());
