// zFindFile: walks the entries of a folder (optionally its whole tree) that
// match a wildcard pattern, one entry per Search call. Beside it the name
// matcher and the two checks that stand on the search.
#pragma once

#include "osclock.h"
#include "zstring.h"
#include "ztimerec.h"
#include "zutypes.h"

// Search flags.
constexpr u32 zffHidden = 0x2;
constexpr u32 zffDirectories = 0x10;
constexpr u32 zffRecurse = 0x100;
constexpr u32 zffDots = 0x200;
constexpr u32 zffSummary = 0x400;

// Entry attributes (the bits the library tests).
constexpr u32 ZFA_READONLY = 0x1;
constexpr u32 ZFA_HIDDEN = 0x2;
constexpr u32 ZFA_SYSTEM = 0x4;
constexpr u32 ZFA_DIRECTORY = 0x10;

struct SearchLevel;

class zFindFile
{
public:
    // pattern: a path whose last component may hold '*' and '?'.
    zFindFile(const zString& pattern, u32 flags, u32 noFatal);
    ~zFindFile();
    zFindFile(const zFindFile&) = delete;
    zFindFile& operator=(const zFindFile&) = delete;

    // 1 with the next entry in the entry members; 0 when the search is over
    // or failed (see lastError).
    u32 Search();

    const zString& Directory() const { return directory_; }
    u32 FoundCount() const { return foundCount_; }

    zString entryPath; // folder of the entry below the start folder ("" or ending in '/')
    zString entryName;
    zString entryFullName;
    u32 entryAttributes; // ZFA_ bits; the file count for the summary entry
    u64 entrySize;       // the folder's total for the summary entry
    zTimeRec entryTime;  // last write, local time
    zString errorText;
    u32 lastError;

private:
    void iCheck(const char* op);
    void iError(const char* operation, u32 code);
    SearchLevel* iNewLevel(const zString& relativePath, SearchLevel* parent);
    void iFreeLevel(SearchLevel* level);
    u32 iNextEntry(SearchLevel* level, u32* ended);
    u32 iFilter(SearchLevel* level);
    u32 iMatches(const zString& name) const;
    u32 iHandOut(SearchLevel* level);
    u32 iCloseLevel(SearchLevel* level);

    SearchLevel* firstLevel_;
    SearchLevel* currentLevel_;
    u32 flags_;
    zString pattern_;
    zString mask_;
    const char* opName_;
    u32 noFatal_;
    u32 magic_;
    zString directory_;
    u32 exact_; // the pattern holds no wildcard: the name is looked up, not listed
    u32 foundCount_;
};

// 1 when candidate matches pattern ('*' any run, '?' one character; case
// ignored; a pattern with a dot matches a candidate without one as if it
// ended in a dot). Empty arguments are an internal error.
u32 zMatNam(const zString& pattern, const zString& candidate);
// 1 when a visible file (not a folder) of that name exists; 0 otherwise,
// also when the search fails.
u32 zFileExists(const zString& name);
// Why a path cannot be used, or "" when it can. allowed: the attribute bits
// that may be set (ZFA_DIRECTORY: a folder is expected). Bit 0 of extra lets
// blanks and # $ ' + ( ) [ ] { } , ; = through as well.
zString zCheckPath(const zString& path, u32 allowed, u32 extra);
// A broken-down local time into a zTimeRec (weekday as the system counts,
// 0 = Sunday; zone from the library context).
void zSysTimeToRec(const OsLocalTime& in, zTimeRec& out);
