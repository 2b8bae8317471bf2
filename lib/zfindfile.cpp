/*
 * Walks a folder for the entries that match a name pattern, optionally descending into subfolders:
 * each Search call hands out one entry through the public entry members. The walk lives in a chain
 * of SearchLevel records, one per folder on the current path, linked by parent and child. A level
 * lists its folder and queues its subfolders, then enters them one at a time, depth first,
 * returning to its parent when done. A name without wildcards and without recursion is looked up
 * with one stat instead of a listing. The file also holds the case-insensitive wildcard match and
 * helpers that test whether a file exists and check a path.
 */
#include "zfindfile.h"

#include "osdir.h"
#include "osfile.h"
#include "oserror.h"
#include "zformat.h"
#include "ztext.h"
#include "zucaller.h"
#include "zucontext.h"
#include "zureport.h"

#include <cstring>

// Entry attributes are copied from the OS layer without conversion, so the bits must agree.
static_assert(ZFA_READONLY == OS_ATTR_READONLY && ZFA_HIDDEN == OS_ATTR_HIDDEN &&
                  ZFA_SYSTEM == OS_ATTR_SYSTEM && ZFA_DIRECTORY == OS_ATTR_DIRECTORY,
              "entry attributes are the layer's bits");

// A subfolder a level still has to visit, kept in the order the listing found it.
struct SubdirNode {
    zString name;
    SubdirNode* next;
};

// One folder of the walk: first and last queue its subfolders still to visit, and totalSize and
// fileCount sum the entries handed out from it for the summary.
struct SearchLevel {
    OsDir* handle = nullptr; // nullptr until the listing is opened
    u32 started = 0;         // a look-up or a listing has begun
    OsDirEntry data{};
    zString relativePath; // "" or ending in '/'
    u64 totalSize = 0;
    u32 fileCount = 0;
    u32 state = 0; // 0 listing, 1 descending, 2 finished, 3 search ended
    SubdirNode* first = nullptr;
    SubdirNode* last = nullptr;
    SearchLevel* child = nullptr;
    SearchLevel* parent = nullptr;
};

namespace
{

constexpr u32 ALL_ONES = 0xFFFFFFFFu;

bool isDots(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

bool hasWildcards(const zString& text)
{
    for (u32 i = 0; i < text.GetLen(); ++i)
        if (text.GetPtr()[i] == '*' || text.GetPtr()[i] == '?')
            return true;
    return false;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

// pattern_ keeps only the name and extension, and directory_ the folder of the expanded pattern,
// to which each level's path is appended; mask_ only fills error messages. After a failed
// expansion no level is made, so Search returns 0.
zFindFile::zFindFile(const zString& pattern, u32 flags, u32 noFatal)
    : entryAttributes(0), entrySize(0), lastError(0), firstLevel_(nullptr), currentLevel_(nullptr),
      flags_(flags), mask_("*"), opName_("zFindFile constructor"), noFatal_(noFatal),
      magic_(ZU_MAGIC_ALIVE), exact_(0), foundCount_(0)
{
    memset(&entryTime, 0, sizeof entryTime);
    zFileNameExt(pattern_, pattern);
    FExpand(directory_, pattern, &errorText);
    if (errorText.GetLen() != 0) {
        lastError = errorText.errorCode;
        if (!noFatal_)
            ZuFatal(errorText);
        return;
    }
    zFilePath(directory_, directory_);
    // A plain name is looked up as it is written, so a name that differs
    // only in case is another file.
    exact_ = !hasWildcards(pattern_) && (flags_ & zffRecurse) == 0 ? 1 : 0;
    firstLevel_ = currentLevel_ = iNewLevel(zString(), nullptr);
}

// Only the current path is linked by child pointers, and earlier levels were freed on the way
// back, so walking down from firstLevel_ frees every level left.
zFindFile::~zFindFile()
{
    iCheck("zFindFile::destructor");
    SearchLevel* level = firstLevel_;
    firstLevel_ = currentLevel_ = nullptr;
    while (level) {
        SearchLevel* child = level->child;
        if (level->handle) {
            currentLevel_ = level; // the error text names this level
            iCloseLevel(level);
            currentLevel_ = nullptr;
        }
        iFreeLevel(level);
        level = child;
    }
    magic_ = ZU_MAGIC_DEAD;
}

__attribute__((noinline)) void zFindFile::iCheck(const char* op)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized(op, ZuCallerAddress());
    opName_ = op;
}

// The message names the folder of the current level; without noFatal_ it goes to ZuFatal.
void zFindFile::iError(const char* operation, u32 code)
{
    if (code == ALL_ONES)
        code = OsGetLastError();
    lastError = code;
    zString sys;
    ZuSysErrText(sys, code);
    zString relative = currentLevel_ ? currentLevel_->relativePath : zString();
    zSprintf(errorText, "Could not %s while searching the file %S%S%S\" -- %S", operation,
             directory_, relative, mask_, sys);
    if (!noFatal_)
        ZuFatal(errorText);
}

SearchLevel* zFindFile::iNewLevel(const zString& relativePath, SearchLevel* parent)
{
    SearchLevel* level = new SearchLevel;
    level->relativePath = relativePath;
    level->parent = parent;
    return level;
}

// The listing handle is not closed here; callers close it first.
void zFindFile::iFreeLevel(SearchLevel* level)
{
    // Folders still listed when a search is abandoned are not visited.
    while (level->first) {
        SubdirNode* next = level->first->next;
        delete level->first;
        level->first = next;
    }
    delete level;
}

// The handle is cleared before closing, so a failed close is never tried again by the destructor;
// a level in exact mode has no handle and gives 1.
u32 zFindFile::iCloseLevel(SearchLevel* level)
{
    if (!level->handle)
        return 1;
    OsDir* handle = level->handle;
    level->handle = nullptr;
    if (!OsCloseDir(handle)) {
        iError("close search handle", ALL_ONES);
        return 0;
    }
    return 1;
}

// 1 with the next entry in level->data; 0 with *ended set at the end of the
// listing, or 0 after the error step.
u32 zFindFile::iNextEntry(SearchLevel* level, u32* ended)
{
    *ended = 0;
    const char* op = level->started ? "FindNext" : "FindFirst";
    bool ok;
    // Exact mode makes one stat per level and ends at the second call; an empty pattern ends at
    // once, as not found rather than as an error.
    if (exact_) {
        if (level->started) {
            *ended = 1;
            return 0;
        }
        level->started = 1;
        zString path = directory_ + level->relativePath + pattern_;
        ok = pattern_.GetLen() != 0 && OsStatEntry(path.GetPtr(), &level->data);
        if (pattern_.GetLen() == 0)
            OsSetLastError(OS_ERROR_FILE_NOT_FOUND);
    } else {
        if (!level->started) {
            level->started = 1;
            zString path = directory_ + level->relativePath;
            // A listing that fails to open leaves a null handle; its error code then decides below
            // between an empty end and an error.
            level->handle = OsOpenDir(path.GetPtr());
        }
        ok = level->handle && OsReadDir(level->handle, &level->data);
    }
    if (ok)
        return 1;
    u32 code = OsGetLastError();
    // These two codes are the normal end of a look-up; any other is reported for op.
    if (code == OS_ERROR_FILE_NOT_FOUND || code == OS_ERROR_NO_MORE_FILES) {
        *ended = 1;
        return 0;
    }
    iError(op, code);
    return 0;
}

// An empty pattern matches nothing; with wildcards the match ignores case, without them the name
// must equal the pattern exactly.
u32 zFindFile::iMatches(const zString& name) const
{
    if (pattern_.GetLen() == 0)
        return 0;
    if (hasWildcards(pattern_))
        return zMatNam(pattern_, name);
    return pattern_ == name ? 1 : 0;
}

// Fills the entry members and applies the flags: 1 when the entry is handed
// out.
u32 zFindFile::iFilter(SearchLevel* level)
{
    const OsDirEntry& d = level->data;
    entryPath = level->relativePath;
    // An empty name is replaced, which also keeps zMatNam from its zero-length check.
    entryName = d.name[0] ? d.name : "<EmptyFileName>";
    entrySize = d.size;
    entryAttributes = d.attributes;
    OsLocalTime local{};
    // A time stamp that local time cannot express is shown as zeros rather
    // than ending the program over one entry.
    if (OsTimeToLocal(d.mtimeSeconds, d.mtimeNanoseconds, &local))
        zSysTimeToRec(local, entryTime);
    else
        memset(&entryTime, 0, sizeof entryTime);

    bool hidden = (d.attributes & ZFA_HIDDEN) != 0;
    // Files need the pattern and, when hidden, zffHidden; '.' and '..' need both zffDots and
    // zffDirectories and skip the pattern.
    if ((d.attributes & ZFA_DIRECTORY) == 0) {
        if (!iMatches(entryName) || (hidden && (flags_ & zffHidden) == 0))
            return 0;
    } else if (isDots(d.name)) {
        if ((flags_ & zffDots) == 0 || (flags_ & zffDirectories) == 0)
            return 0;
    } else if (flags_ & zffRecurse) {
        // A link to a folder is handed out but not walked into.
        if (!d.link) {
            // Queued at the tail, so subfolders are entered in listing order whether or not their
            // names match the pattern.
            SubdirNode* node = new SubdirNode{entryName, nullptr};
            if (level->last)
                level->last->next = node;
            else
                level->first = node;
            level->last = node;
        }
        // Handed out only with zffDirectories, and then without the pattern or hidden tests.
        if ((flags_ & zffDirectories) == 0)
            return 0;
    } else {
        // Without recursion a folder is handed out like a file that also needs zffDirectories.
        if (!iMatches(entryName) || (hidden && (flags_ & zffHidden) == 0) ||
            (flags_ & zffDirectories) == 0)
            return 0;
    }
    return iHandOut(level);
}

// A failed expansion of the full name is recorded, yet the entry is still handed out. Every entry
// but '.' and '..' adds to the level's totals, folders included.
u32 zFindFile::iHandOut(SearchLevel* level)
{
    FExpand(entryFullName, directory_ + entryPath + entryName, &errorText);
    if (errorText.GetLen() != 0) {
        lastError = errorText.errorCode;
        if (!noFatal_)
            ZuFatal(errorText);
    } else if (!isDots(level->data.name)) {
        level->totalSize += entrySize;
        ++level->fileCount;
        ++foundCount_;
    }
    return 1;
}

// Runs the level state machine until an entry is ready (1) or the search is over (0). A folder's
// whole listing, and its summary, is handed out before any of its subfolders is entered.
u32 zFindFile::Search()
{
    iCheck("zFindFile::Search");
    for (;;) {
        SearchLevel* level = currentLevel_;
        if (!level)
            return 0; // the constructor could not resolve its pattern
        switch (level->state) {
        case 0: {
            u32 ended = 0;
            if (iNextEntry(level, &ended)) {
                if (iFilter(level))
                    return 1;
                continue;
            }
            // currentLevel_ stays on the failed level, so every later call returns 0: a failure in
            // one subfolder ends the whole search.
            if (!ended) {
                level->state = 3; // a failed listing is not retried
                return 0;
            }
            level->state = 1;
            // The summary entry reuses the members: entrySize is the level's total and
            // entryAttributes holds its entry count, not attributes.
            if (flags_ & zffSummary) {
                entryPath = level->relativePath;
                entryName = "*";
                entryFullName = directory_ + level->relativePath + "*";
                entrySize = level->totalSize;
                entryAttributes = level->fileCount;
                return 1;
            }
            continue;
        }
        case 1:
            // Each subfolder gets a fresh level; the parent stays in state 1 and takes its next
            // queued folder when the child returns.
            if (level->first) {
                SubdirNode* node = level->first;
                level->first = node->next;
                if (!level->first)
                    level->last = nullptr;
                SearchLevel* child = iNewLevel(level->relativePath + node->name + "/", level);
                delete node;
                level->child = child;
                currentLevel_ = child;
                continue;
            }
            level->state = 2;
            continue;
        case 2:
            // A finished child closes its listing, unlinks itself and is freed; the root instead
            // ends the search.
            if (level->parent) {
                if (!iCloseLevel(level))
                    return 0;
                SearchLevel* parent = level->parent;
                parent->child = nullptr;
                currentLevel_ = parent;
                iFreeLevel(level);
                continue;
            }
            level->state = 3;
            continue;
        default:
            return 0;
        }
    }
}

// Matches '*' and '?' against a whole name, ignoring case; a pattern with a dot gives a dotless
// candidate a trailing dot, so "*.*" matches "README".
u32 zMatNam(const zString& pattern, const zString& candidate)
{
    // Empty text on either side is an internal error, not a mismatch.
    if (pattern.GetLen() == 0 || candidate.GetLen() == 0)
        ZuInternal("zMatNam: Zero pattern = \"" + pattern + "\" or candidate = \"" + candidate +
                   "\" size");
    zString name(candidate);
    if (pattern.Pos(".") != ALL_ONES && name.Pos(".") == ALL_ONES)
        name += '.';
    // Both texts end in a zero byte, which takes part in the comparison as
    // the end character.
    const char* p = pattern.GetPtr();
    const char* c = name.GetPtr();
    const char* star = nullptr;     // the '*' last seen
    const char* starFrom = nullptr; // where the candidate resumed after it
    for (;;) {
        if (*p == '*') {
            star = p;
            // Wildcards right after a '*' are skipped together, and a pattern ending there matches
            // the rest.
            while (*p == '*' || *p == '?')
                ++p;
            if (*p == 0)
                return 1;
            // The candidate is scanned to the next character equal to the first literal after the
            // star.
            while (*c != 0 && zToUpper(*c) != zToUpper(*p))
                ++c;
            if (*c == 0)
                return 0;
            starFrom = c;
            continue;
        }
        if (*p == '?') {
            if (*c == 0)
                return 0;
            ++p;
            ++c;
            continue;
        }
        if (zToUpper(*p) == zToUpper(*c)) {
            if (*p == 0)
                return 1;
            ++p;
            ++c;
            continue;
        }
        // On a mismatch the last star resumes one character past where it last did. Example:
        // "*.txt" on "a.b.txt" pairs the dot at 1, fails at 'b', resumes at 2, finds the dot at 3
        // and matches.
        if (!star)
            return 0;
        p = star;
        c = starFrom + 1;
    }
}

// An empty name is 0 without a search. With flags 0 no folder is handed out, so a folder answers
// 0; the search is quiet, so a failure also answers 0.
u32 zFileExists(const zString& name)
{
    if (name.GetLen() == 0)
        return 0;
    // A failed search (a missing folder in an operator's path) is "no".
    zFindFile search(name, 0, 1);
    return search.Search() && (search.entryAttributes & ZFA_DIRECTORY) == 0 ? 1 : 0;
}

// Returns an empty string when the path passes, else the first reason it fails: the form of the
// text first, then the entry found on the disk, whose attributes must be among those allowed.
zString zCheckPath(const zString& path, u32 allowed, u32 extra)
{
    u32 length = path.GetLen();
    if (length == 0)
        return "Empty file name";
    const char* text = path.GetPtr();
    bool folder = (allowed & ZFA_DIRECTORY) != 0;
    bool endsInSeparator = isSeparator(text[length - 1]);
    if (folder && !endsInSeparator)
        return "Path string must ends with '/' char";
    if (!folder && endsInSeparator)
        return "File name string must NOT ends with '/' char";
    // Bit 0 of extra also allows blanks and further punctuation; '*' and '?' are never allowed, so
    // the look-up below has no wildcards.
    for (u32 i = 0; i < length; ++i) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  (c != 0 && strchr("!&-@_.`~:/\\", c) != nullptr) ||
                  ((extra & 1) != 0 && c != 0 && strchr(" #$'+()[]{},;=", c) != nullptr);
        if (!ok)
            return "Bad char '" + zString(c) + "' in the file path or name";
    }
    if (text[length - 1] == '.')
        return "Empty extension (dot without extension)";
    if (text[0] == '.')
        return "Empty file name with non-empty extension";
    // A folder is looked up by its name without the trailing separator.
    zString target = folder ? path.Copy(0, length - 1) : path;
    zFindFile search(target, zffHidden | zffDirectories | 0x4, 1);
    if (!search.Search())
        return search.errorText.GetLen() != 0 ? search.errorText : zString("No such file");
    u32 a = search.entryAttributes;
    if (folder && (a & ZFA_DIRECTORY) == 0)
        return "No such directory";
    if (!folder && (a & ZFA_DIRECTORY) != 0)
        return "Same directory name found";
    if ((a & ZFA_READONLY) != 0 && (allowed & ZFA_READONLY) == 0)
        return "File is marked as Read-only";
    if ((a & ZFA_HIDDEN) != 0 && (allowed & ZFA_HIDDEN) == 0)
        return "File is marked as Hidden";
    if ((a & ZFA_SYSTEM) != 0 && (allowed & ZFA_SYSTEM) == 0)
        return "File is marked as System";
    return zString();
}

void zSysTimeToRec(const OsLocalTime& in, zTimeRec& out)
{
    out.day = in.day;
    out.month = in.month;
    out.year = in.year;
    out.weekday = in.dayOfWeek;
    out.hour = in.hour;
    out.minute = in.minute;
    out.second = in.second;
    out.milliseconds = in.milliseconds;
    // The zone comes from the context, 0 without one.
    out.zone = zuContext ? static_cast<u32>(zuContext->zoneMinutes) : 0;
}
