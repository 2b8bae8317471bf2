/*
 * Opens a file through the OS layer as the mode word asks and moves bytes through one cached
 * window of it. Read and Write work on cache_ at cacheIndex_, which stands for the file offset
 * cacheBase_ + cacheIndex_ == position_; iLoadCache moves the window, writing a dirty one out
 * through iFlushCache first. All transfers are positioned, so no OS file pointer has to be kept in
 * step, and Seek only invalidates the index so the next Read or Write looks the position up. Each
 * failing step goes through iError, which is fatal unless zfNoFatal is set, and the unique-create
 * modes get their next candidate names from the two counters at the end.
 */
#include "zfile.h"

#include "osclock.h"
#include "oserror.h"
#include "osfile.h"
#include "zformat.h"
#include "ztext.h"
#include "zucaller.h"
#include "zucontext.h"
#include "zureport.h"

#include <cstring>

namespace
{

// One past ZFILE_CACHE_SIZE (32769 > 32768), so as a cacheIndex_ it fails both Read's test against
// cacheFill_ and Write's test against the cache size, forcing a look-up of the window.
constexpr u32 ZFILE_INDEX_INVALID = 0x8001;
// As a code passed to iError it means "take OsGetLastError"; as a zTimeRec field in SetFTime it
// means "keep the file's own value".
constexpr u32 ALL_ONES = 0xFFFFFFFFu;
constexpr u32 UNIQUE_MODES = zfUniqueExt | zfUniqueSuffix;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool isAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

// The expanded name goes to name_; a failed expansion returns before iOpen, leaving fd_ at -1 so
// IsOpen is false.
zFile::zFile(const zString& name, u32 mode)
    : lastError(0), fd_(-1), mode_(mode), dirty_(0), cacheFill_(0), cacheBase_(0),
      cacheIndex_(ZFILE_INDEX_INVALID), position_(0), realPosition_(0), size_(0), preLoad_(0),
      loadSize_(0), opName_("zFile constructor"), changed_(0), magic_(ZU_MAGIC_ALIVE),
      lineCount_(0), lastLineEnd_(0)
{
    memset(&pendingTime, 0, sizeof pendingTime);
    FExpand(name_, name, &errorText);
    if (errorText.GetLen() != 0) {
        // An empty name has no system code behind it; record a nonzero one
        // so the caller's test of lastError sees the failure.
        lastError = errorText.errorCode != 0 ? errorText.errorCode : OS_ERROR_INVALID_NAME;
        if ((mode_ & zfNoFatal) == 0)
            ZuFatal(errorText);
        return;
    }
    // Loads of 5120 bytes starting at the position; SetCachePrm can change both later.
    SetCachePrm(0, 5120);
    iOpen(name);
}

zFile::~zFile()
{
    // A file that was never opened or is already closed is not closed again; Close(1) flushes a
    // writable file first.
    iCheck("zFile::destructor");
    if (fd_ >= 0)
        Close(1);
    magic_ = ZU_MAGIC_DEAD;
}

// Stops with a report when the object is destroyed or was never constructed, and remembers op as
// the running operation; callers set opName_ back after helpers overwrite it.
__attribute__((noinline)) void zFile::iCheck(const char* op)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized(op, ZuCallerAddress());
    opName_ = op;
}

// Records the code in lastError and a message naming the operation, the file and the system's text
// in errorText; without zfNoFatal that message goes to ZuFatal.
void zFile::iError(const char* operation, u32 code)
{
    if (code == ALL_ONES)
        code = OsGetLastError();
    lastError = code;
    zString sys;
    ZuSysErrText(sys, code);
    zSprintf(errorText, "Could not %s file \"%S\" -- %S", operation, name_, sys);
    if ((mode_ & zfNoFatal) == 0)
        ZuFatal(errorText);
}

void zFile::iError(const zString& operation, u32 code)
{
    iError(operation.GetPtr(), code);
}

// loadSize is clamped to 1..ZFILE_CACHE_SIZE and preLoad to loadSize_ - 1, so every load holds the
// byte at the position; SetCachePrm(8000, 5120) gives loadSize_ 5120 and preLoad_ 5119.
void zFile::SetCachePrm(u32 preLoad, u32 loadSize)
{
    iCheck("zFile::SetCachePrm");
    loadSize_ = loadSize < ZFILE_CACHE_SIZE ? loadSize : ZFILE_CACHE_SIZE;
    if (loadSize_ == 0)
        loadSize_ = 1;
    preLoad_ = preLoad < loadSize_ - 1 ? preLoad : loadSize_ - 1;
}

void zFile::iOpen(const zString& callerName)
{
    // Each pass either returns or changes mode_ (folders created) or name_ (next unique candidate)
    // and tries again.
    for (;;) {
        if ((mode_ & (zfCreate | zfOpen | zfOpenOrCreate | zfOpenAndTruncate)) != 0 &&
            (mode_ & UNIQUE_MODES) != 0)
            ZuInternal("Bad open/create file \"" + callerName + "\" modes combination \"" +
                       zHexStr(mode_) + "h");
        const char* text;
        OsDisposition disposition;
        // The first bit found in this order wins, so zfAppend overrides every other disposition;
        // text names the step in error messages.
        if (mode_ & zfAppend) {
            text = "append";
            disposition = OS_OPEN_ALWAYS;
        } else if (mode_ & zfCreate) {
            text = "create";
            disposition = OS_CREATE_ALWAYS;
        } else if (mode_ & zfCreateFree) {
            text = "create-free";
            disposition = OS_CREATE_NEW;
        } else if (mode_ & zfOpenOrCreate) {
            text = "open-or-create";
            disposition = OS_OPEN_ALWAYS;
        } else if (mode_ & zfOpenAndTruncate) {
            text = "open-and-truncate";
            disposition = OS_TRUNCATE_EXISTING;
        } else if (mode_ & (zfOpen | zfRead)) {
            text = "open";
            disposition = OS_OPEN_EXISTING;
        } else {
            ZuInternal("Undefined file \"" + callerName + "\" open mode is " + zHexStr(mode_) +
                       "h");
        }
        u32 access =
            ((mode_ & zfRead) ? OS_ACCESS_READ : 0) | ((mode_ & zfWrite) ? OS_ACCESS_WRITE : 0);
        fd_ = OsOpenFile(name_.GetPtr(), access, disposition,
                         (mode_ & zfRandomAccess) ? OS_HINT_RANDOM : OS_HINT_SEQUENTIAL);
        if (fd_ >= 0) {
            realPosition_ = 0;
            // The size is asked for only when an access bit is set; realPosition_ and size_ then
            // start at the end of the file.
            if (mode_ & (zfRead | zfWrite)) {
                u64 end = 0;
                if (OsFileSize(fd_, &end))
                    realPosition_ = end;
                else
                    iError("OpenSeek in", ALL_ONES);
            }
            size_ = realPosition_;
            // The invalid index makes the first Write look up a window at the end of the file.
            if (mode_ & zfAppend) {
                position_ = size_;
                cacheIndex_ = ZFILE_INDEX_INVALID;
            }
            // A writable file counts as changed from the start, so its first Flush syncs it even
            // when nothing was written.
            changed_ = (mode_ & zfWrite) ? 1 : 0;
            return;
        }
        u32 err = OsGetLastError();
        // The flag is cleared once the folders exist, so a second path-not-found is reported
        // instead of looping.
        if (err == OS_ERROR_PATH_NOT_FOUND && (mode_ & zfCreatePath)) {
            if (!iCreatePath())
                return;
            mode_ &= ~zfCreatePath;
            continue;
        }
        // Only an existing file under a unique mode is retried; any other failure is reported with
        // text.
        if (err != OS_ERROR_FILE_EXISTS || (mode_ & UNIQUE_MODES) == 0) {
            iError(text, ALL_ONES);
            return;
        }
        zString next;
        // The extension counter is tried first and the suffix counter when the extension is used
        // up or not asked for; the candidate goes through the loop again, so one that exists too
        // is counted past.
        u32 found = (mode_ & zfUniqueExt) ? zUniqueExtName(next, name_) : 0;
        if (!found && (mode_ & zfUniqueSuffix))
            found = zUniqueSuffixName(next, name_);
        if (!found) {
            iError("create unique", OS_ERROR_FILE_EXISTS);
            return;
        }
        name_ = next;
    }
}

// Creates every missing folder on the way to the file, from the top down.
bool zFile::iCreatePath()
{
    zString folder;
    zFilePath(folder, name_);
    // Each separator after the first character ends a folder to create, so a leading '/' is never
    // tried as an empty name; for "/a/b/" this creates "/a" and then "/a/b", and a folder already
    // there passes.
    for (u32 i = 1; i < folder.GetLen(); ++i) {
        if (!isSeparator(folder[i]))
            continue;
        zString prefix = folder.Copy(0, i);
        if (!OsCreateDirectory(prefix.GetPtr()) && OsGetLastError() != OS_ERROR_ALREADY_EXISTS) {
            iError("create path \"" + prefix + "\" while file open", ALL_ONES);
            return false;
        }
    }
    return true;
}

// Positioned transfers need no file pointer; the real position is kept so
// the bookkeeping matches what the file holds.
u32 zFile::iRealSeek()
{
    iCheck("zFile::iRealSeek");
    realPosition_ = cacheBase_;
    return 1;
}

// Writes the whole filled part at cacheBase_ when dirty; a short write with no OS error is
// recorded as disk full. The window stays where it is, so later reads still hit it.
u32 zFile::iFlushCache()
{
    iCheck("zFile::iFlushCache");
    if (!dirty_)
        return 1;
    iRealSeek();
    u32 written = 0;
    bool ok = OsWriteAt(fd_, cache_, cacheFill_, cacheBase_, &written);
    if (!ok || written < cacheFill_) {
        if (ok)
            OsSetLastError(OS_ERROR_DISK_FULL);
        iError("WriteFlushCache", ALL_ONES);
        return 0;
    }
    dirty_ = 0;
    realPosition_ += cacheFill_;
    changed_ = 1;
    return 1;
}

// Reading: the bytes available from the position, -1 on failure. Writing:
// the room left in the window, -1 on failure.
i64 zFile::iLoadCache(u32 forWriting)
{
    iCheck("zFile::iLoadCache");
    u64 windowEnd = cacheBase_ + cacheFill_;
    // A read hits only a byte inside the filled part; a write may also start right at its end,
    // extending the window while it stays within ZFILE_CACHE_SIZE of cacheBase_.
    if (!forWriting) {
        if (position_ >= cacheBase_ && position_ < windowEnd) {
            cacheIndex_ = static_cast<u32>(position_ - cacheBase_);
            return cacheFill_ - cacheIndex_;
        }
    } else if (position_ >= cacheBase_ && position_ <= windowEnd &&
               position_ < cacheBase_ + ZFILE_CACHE_SIZE) {
        cacheIndex_ = static_cast<u32>(position_ - cacheBase_);
        return ZFILE_CACHE_SIZE - cacheIndex_;
    }
    if (!iFlushCache())
        return -1;
    cacheFill_ = 0;
    // Without zfPreLoad a write window starts empty at the position and nothing is read: the whole
    // cache is room, and only the bytes written are flushed.
    if (forWriting && (mode_ & zfPreLoad) == 0) {
        cacheBase_ = position_;
        cacheIndex_ = 0;
        return ZFILE_CACHE_SIZE;
    }
    // The load starts up to preLoad_ bytes before the position, clamped at offset 0. Example:
    // position 10000, preLoad_ 4096 and loadSize_ 5120 give cacheBase_ 5904 and cacheIndex_ 4096,
    // and a full load leaves 1024 bytes from the position.
    u32 back = position_ < preLoad_ ? static_cast<u32>(position_) : preLoad_;
    cacheBase_ = position_ - back;
    cacheIndex_ = back;
    iRealSeek();
    u32 got = 0;
    if (!OsReadAt(fd_, cache_, loadSize_, cacheBase_, &got)) {
        iError(forWriting ? "PreLoadCache" : "LoadCache", ALL_ONES);
        return -1;
    }
    cacheFill_ = got;
    realPosition_ += got;
    // A write window's room runs to the end of the cache, past what was loaded; Write zeros any
    // gap before the index.
    if (forWriting)
        return ZFILE_CACHE_SIZE - cacheIndex_;
    // A load that ends at or before the position means the end of the file: 0.
    return got > back ? static_cast<i64>(got - back) : 0;
}

// Reads at the position into buffer, bypassing the cache, which is written
// out first and then starts empty behind the bytes read.
bool zFile::iReadDirect(u8* buffer, u32 count, u32* got)
{
    iCheck("zFile::iLoadCache");
    *got = 0;
    if (!iFlushCache())
        return false;
    bool ok = OsReadAt(fd_, buffer, count, position_, got);
    // At the end of the file fewer bytes may arrive; the position moves only by what came.
    position_ += *got;
    // The empty window now sits at the new position, so a following Read loads from there and a
    // Write extends from there.
    cacheBase_ = position_;
    cacheFill_ = 0;
    cacheIndex_ = 0;
    realPosition_ = position_;
    if (!ok)
        iError("LoadCache", ALL_ONES);
    return ok;
}

u32 zFile::Read(void* buffer, u32 count)
{
    iCheck("zFile::Read");
    u8* out = static_cast<u8*>(buffer);
    u32 copied = 0;
    while (copied < count) {
        i64 available;
        // Bytes left in the window come first; an invalid or exhausted index fails this test.
        if (cacheIndex_ < cacheFill_) {
            available = cacheFill_ - cacheIndex_;
        } else if (count - copied >= ZFILE_CACHE_SIZE) {
            // A request of a whole cache or more goes straight into the
            // caller's buffer: copying it through 5 KB loads would only
            // multiply the system calls.
            u32 wanted = count - copied;
            u32 got = 0;
            bool ok = iReadDirect(out + copied, wanted, &got);
            // The helper's iCheck replaced opName_, so it is set back for errors reported later in
            // this call.
            opName_ = "zFile::Read";
            copied += got;
            // A short direct read means the end of the file or a recorded failure; either one ends
            // the copy.
            if (!ok || got < wanted)
                break;
            continue;
        } else {
            available = iLoadCache(0);
            opName_ = "zFile::Read";
            // 0 at the end of the file, -1 after a recorded error.
            if (available <= 0)
                break;
        }
        u32 n = count - copied;
        if (available < n)
            n = static_cast<u32>(available);
        memcpy(out + copied, cache_ + cacheIndex_, n);
        copied += n;
        cacheIndex_ += n;
        position_ += n;
    }
    return copied;
}

void zFile::Write(const void* buffer, u32 count)
{
    iCheck("zFile::Write");
    if ((mode_ & zfWrite) == 0) {
        iError("write", 12);
        return;
    }
    const u8* in = static_cast<const u8*>(buffer);
    while (count > 0) {
        i64 room;
        // Inside the window the room runs to the end of the cache, even past cacheFill_; an index
        // at the end of the cache or an invalid one moves the window.
        if (cacheIndex_ < ZFILE_CACHE_SIZE) {
            room = ZFILE_CACHE_SIZE - cacheIndex_;
        } else {
            room = iLoadCache(1);
            opName_ = "zFile::Write";
            if (room < 0)
                return;
        }
        // A load that ended before the position (the position lies beyond
        // the end of the file) leaves a gap; it is the file's hole, zeros,
        // not whatever an earlier window left there.
        if (cacheIndex_ > cacheFill_)
            memset(cache_ + cacheFill_, 0, cacheIndex_ - cacheFill_);
        u32 n = count;
        if (room < n)
            n = static_cast<u32>(room);
        memcpy(cache_ + cacheIndex_, in, n);
        dirty_ = 1;
        in += n;
        count -= n;
        cacheIndex_ += n;
        position_ += n;
        // cacheFill_ and size_ only grow, so writing over earlier bytes leaves both as they are.
        if (cacheIndex_ > cacheFill_)
            cacheFill_ = cacheIndex_;
        if (position_ > size_)
            size_ = position_;
    }
}

// The window is left as it is, dirty or not; the next Read or Write finds out whether the position
// falls in it, and a dirty window is flushed only when it moves.
void zFile::Seek(u64 position)
{
    iCheck("zFile::Seek");
    position_ = position;
    cacheIndex_ = ZFILE_INDEX_INVALID;
}

void zFile::WriteLn(const zString& text)
{
    iCheck("zFile::WriteLn");
    // With a text table in the context, both the text and the CR LF are translated before they are
    // written.
    const u8* table = zuContext ? zuContext->textTable : nullptr;
    if (table) {
        zString line(text);
        zString end("\r\n");
        line.Translate(table);
        end.Translate(table);
        Write(line.GetPtr(), line.GetLen());
        Write(end.GetPtr(), end.GetLen());
    } else {
        Write(text.GetPtr(), text.GetLen());
        Write("\r\n", 2);
    }
    opName_ = "zFile::WriteLn";
    ++lineCount_;
    // lastLineEnd_ is the position just past this line's CR LF.
    lastLineEnd_ = position_;
}

void zFile::Flush()
{
    // The window is written out first; the OS flush and pendingTime follow only when something
    // changed since the last completed Flush.
    iCheck("zFile::Flush");
    if (!iFlushCache())
        return;
    opName_ = "zFile::Flush";
    if (!changed_)
        return;
    if (!OsFlushFile(fd_)) {
        iError("flush data to the file", ALL_ONES);
        return;
    }
    changed_ = 0;
    // The time is set after the data is flushed, so that write does not move it again; pendingTime
    // stays set, and SetFTime marks the file changed, so every later Flush syncs again and
    // reapplies it.
    if (pendingTime.year != 0)
        SetFTime(pendingTime);
}

void zFile::Close(u32 restoreAttributes)
{
    iCheck("zFile::Close");
    if (fd_ < 0)
        return;
    // Only a writable file is flushed; in no-fatal mode a failed flush still goes on to close.
    if (mode_ & zfWrite)
        Flush();
    opName_ = "zFile::Close";
    // Unlinked while the descriptor still holds its lock, so no other open
    // can slip in between.
    if (mode_ & zfDeleteOnClose)
        OsDeleteFile(name_.GetPtr());
    int fd = fd_;
    // fd_ is -1 before the close is tried, so a failed close still leaves the object closed and
    // the destructor does not close it again.
    fd_ = -1;
    if (!OsCloseFile(fd)) {
        iError("close", ALL_ONES);
        return;
    }
    // A Linux file carries no hidden attribute while it is written, so
    // there is nothing to restore.
    (void)restoreAttributes;
}

void zFile::SetFTime(const zTimeRec& time)
{
    iCheck("zFile::SetFTime");
    // t starts as the current local time: zero date fields keep today's date and zero time fields
    // keep the current time of day, milliseconds included, so an all-zero record stamps the file
    // with now.
    OsLocalTime t{};
    OsGetLocalTime(&t);
    if (time.day || time.month || time.year) {
        t.day = time.day;
        t.month = time.month;
        t.year = time.year;
    }
    if (time.hour || time.minute || time.second) {
        t.hour = time.hour;
        t.minute = time.minute;
        t.second = time.second;
        t.milliseconds = time.milliseconds;
    }
    i64 seconds = 0;
    u32 nanoseconds = 0;
    // The file's own time fills each field given as ALL_ONES; it is read even when no field asks
    // for it.
    if (!OsGetFileTime(fd_, &seconds, &nanoseconds)) {
        iError("GetFileTime", ALL_ONES);
        return;
    }
    OsLocalTime f{};
    if (!OsTimeToLocal(seconds, nanoseconds, &f)) {
        iError("FileTimeToSystemTime", ALL_ONES);
        return;
    }
    if (time.day == ALL_ONES)
        t.day = f.day;
    if (time.month == ALL_ONES)
        t.month = f.month;
    if (time.year == ALL_ONES)
        t.year = f.year;
    if (time.hour == ALL_ONES)
        t.hour = f.hour;
    if (time.minute == ALL_ONES)
        t.minute = f.minute;
    if (time.second == ALL_ONES)
        t.second = f.second;
    if (time.milliseconds == ALL_ONES)
        t.milliseconds = f.milliseconds;
    // An impossible date or time is reported with its values in the operation text.
    if (!OsCheckLocalTime(&t)) {
        zString op;
        zSprintf(op, "SystemTimeToFileTime for %02u:%02u:%02u %u-%u-%u ", t.hour, t.minute,
                 t.second, t.day, t.month, t.year);
        iError(op, ALL_ONES);
        return;
    }
    if (!OsLocalToTime(&t, &seconds, &nanoseconds)) {
        iError("LocalFileTimeToFileTime", ALL_ONES);
        return;
    }
    if (!OsSetFileTime(fd_, seconds, nanoseconds)) {
        iError("SetFileTime", ALL_ONES);
        return;
    }
    // Marks the file changed, so the next Flush syncs it again.
    changed_ = 1;
}

// The extension counts up from its last character: a digit steps up, '9' becomes 'A', 'Z' or 'z'
// wraps to '0' and carries left, any other character becomes '1'. Lowercase letters stay
// lowercase, so "log.a9z" becomes "log.aA0". A carry past the first extension character leaves no
// name: 0.
u32 zUniqueExtName(zString& result, const zString& name)
{
    zString candidate;
    zDefaultExt(candidate, name, zString("000"));
    u32 dot = 0;
    if (!zExtPos(candidate, dot))
        return 0;
    for (u32 i = candidate.GetLen() - 1; i > dot; --i) {
        char& c = candidate[i];
        if (!isAlnum(c)) {
            c = '1';
        } else if (c == '9') {
            c = 'A';
        } else if (c == 'Z' || c == 'z') {
            c = '0';
            continue; // carry into the character on the left
        } else {
            ++c;
        }
        result = candidate;
        return 1;
    }
    return 0;
}

u32 zUniqueSuffixName(zString& result, const zString& name)
{
    // Folder and extension are put back unchanged around the counted base.
    u32 start = 0;
    // start is just after the last separator, so a dot in a folder name is never taken for the
    // extension.
    for (u32 i = name.GetLen(); i > 0; --i)
        if (isSeparator(name.GetPtr()[i - 1])) {
            start = i;
            break;
        }
    u32 end = name.GetLen();
    for (u32 i = name.GetLen(); i > start; --i)
        if (name.GetPtr()[i - 1] == '.') {
            end = i - 1;
            break;
        }
    zString base = name.Copy(start, end - start);
    u32 length = base.GetLen();
    u32 underscore = length;
    // A counter is an '_' among the last four characters of the base, so it has up to three
    // places; "my_file" has its '_' further back and becomes "my_file_0".
    for (u32 i = length; i > 0 && i + 4 > length; --i)
        if (base[i - 1] == '_') {
            underscore = i - 1;
            break;
        }
    if (underscore == length) {
        base += "_0";
    } else if (underscore == length - 1) {
        base += '0';
    } else {
        // Counts like the extension counter, but letters are compared in upper case and come out
        // upper case: "run_19" becomes "run_1A" and "ab_cd" becomes "ab_cE".
        u32 i = length - 1;
        for (;; --i) {
            if (i == underscore) {
                // Every character was 'Z': one more place, if there is room.
                u32 digits = length - underscore - 1;
                if (digits >= 3)
                    return 0;
                // Example: "a_ZZ" becomes "a_100".
                base = base.Copy(0, underscore + 1) + "1";
                for (u32 k = 0; k < digits; ++k)
                    base += '0';
                break;
            }
            char c = zToUpper(base[i]);
            if (c == 'Z') {
                base[i] = '0';
                continue;
            }
            base[i] = c == '9' ? 'A' : isAlnum(c) ? static_cast<char>(c + 1) : '1';
            break;
        }
    }
    result = name.Copy(0, start) + base + name.Copy(end, name.GetLen() - end);
    return 1;
}
