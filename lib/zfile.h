// zFile: the library's file class. One window of the file is cached in the
// object (32 KB, shared by reads and writes), positions are 64-bit, and the
// mode word chooses how the file is opened. Errors end the process with a
// fatal report, or with zfNoFatal stay in lastError and errorText.
#pragma once

#include "zstring.h"
#include "ztimerec.h"
#include "zutypes.h"

constexpr u32 zfRead = 0x1;
constexpr u32 zfWrite = 0x2;
constexpr u32 zfAppend = 0x4;
constexpr u32 zfNormalAttr = 0x8;
constexpr u32 zfDeleteOnClose = 0x10;
constexpr u32 zfRandomAccess = 0x40;
constexpr u32 zfUniqueExt = 0x80;
constexpr u32 zfCreatePath = 0x100;
constexpr u32 zfPreLoad = 0x200;
constexpr u32 zfUniqueSuffix = 0x400;
constexpr u32 zfNoFatal = 0x1000;
constexpr u32 zfCreateFree = 0x10000;
constexpr u32 zfCreate = 0x20000;
constexpr u32 zfOpen = 0x40000;
constexpr u32 zfOpenOrCreate = 0x80000;
constexpr u32 zfOpenAndTruncate = 0x100000;

constexpr u32 ZFILE_CACHE_SIZE = 32768;

class zFile
{
public:
    zFile(const zString& name, u32 mode);
    ~zFile();
    zFile(const zFile&) = delete;
    zFile& operator=(const zFile&) = delete;

    void SetCachePrm(u32 preLoad, u32 loadSize);
    // Bytes copied: fewer than count at the end of the file or after a
    // failure (which is in lastError).
    u32 Read(void* buffer, u32 count);
    void Write(const void* buffer, u32 count);
    void Seek(u64 position);
    // The text and CR LF.
    void WriteLn(const zString& text);
    void Flush();
    void Close(u32 restoreAttributes);
    // Fields of 0xFFFFFFFF keep the file's own value.
    void SetFTime(const zTimeRec& time);

    const zString& Name() const { return name_; }
    u32 Mode() const { return mode_; }
    bool IsOpen() const { return fd_ >= 0; }
    u64 Position() const { return position_; }
    u64 Size() const { return size_; }
    u32 LineCount() const { return lineCount_; }
    u64 LastLineEnd() const { return lastLineEnd_; }

    zTimeRec pendingTime; // applied by the next Flush when its year is set
    u32 lastError;
    zString errorText;

protected:
    void iCheck(const char* op);
    void iError(const char* operation, u32 code);
    void iError(const zString& operation, u32 code);
    void iOpen(const zString& callerName);
    bool iCreatePath();
    u32 iRealSeek();
    u32 iFlushCache();
    i64 iLoadCache(u32 forWriting);
    bool iReadDirect(u8* buffer, u32 count, u32* got);

    int fd_; // -1: not open (failed or closed)
    zString name_;
    u32 mode_;
    u32 dirty_;
    u32 cacheFill_;
    u64 cacheBase_;
    u32 cacheIndex_; // ZFILE_INDEX_INVALID when the position must be looked up
    u8 cache_[ZFILE_CACHE_SIZE];
    u64 position_;
    u64 realPosition_;
    u64 size_;
    u32 preLoad_;
    u32 loadSize_;
    const char* opName_;
    u32 changed_;
    u32 magic_;
    u32 lineCount_;
    u64 lastLineEnd_;
};

// The next "create unique" candidates: 1 with result set, 0 when none is
// left. By extension: Log.009 -> Log.00A, Log.00Z -> Log.010, a name without
// extension starts at .000. By suffix: a.log -> a_0.log -> a_1.log,
// a_Z -> a_10, a_ZZZ none.
u32 zUniqueExtName(zString& result, const zString& name);
u32 zUniqueSuffixName(zString& result, const zString& name);
