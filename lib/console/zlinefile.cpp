/*
 * Reads a zFile a byte at a time through its cache and builds lines and script lines from those
 * bytes. GetChr and PeekChr go through iAvailable, which refills the cache once it is drained.
 * ReadLn assembles each line from GetChr, and zFileReadCfgLine filters the lines ReadLn returns.
 */
#include "zlinefile.h"

#include "zconsoletext.h"
#include "ztext.h"

#include <cstring>

namespace
{

// Line bytes gather in a stack buffer of this size and are appended to the line a block at a time.
constexpr u32 kPiece = 1024;

} // namespace

bool zLineFile::iAvailable()
{
    if (cacheIndex_ < cacheFill_)
        return true;
    // A load that brings more than 0 bytes means data is available again.
    return iLoadCache(0) > 0;
}

u8 zLineFile::GetChr()
{
    iCheck("zFileGetChr");
    if (!iAvailable())
        return 0;
    u8 byte = cache_[cacheIndex_++];
    ++position_;
    return byte;
}

u8 zFileGetChr(zLineFile& file)
{
    return file.GetChr();
}

u8 zLineFile::PeekChr()
{
    iCheck("zFile::PeekChr");
    return iAvailable() ? cache_[cacheIndex_] : 0;
}

u32 zLineFile::ReadLn(zString& line)
{
    iCheck("zFile::ReadLn");
    line = "";
    ++lineCount_;
    lastLineEnd_ = position_;
    char piece[kPiece];
    u32 used = 0;
    // Grows the line by the gathered bytes, copies them in, and empties the buffer.
    auto flush = [&] {
        if (used == 0)
            return;
        u32 at = line.GetLen();
        line.DExpand(at + used, 0);
        memcpy(line.Data() + at, piece, used);
        used = 0;
    };
    for (;;) {
        const u64 before = position_;
        u8 c = GetChr();
        if (c == '\r' || c == '\n') {
            // CR LF counts as one line end. A lone CR or LF ends the line too.
            if (c == '\r' && PeekChr() == '\n')
                GetChr();
            flush();
            return 1;
        }
        if (c == 0) {
            flush();
            if (line.GetLen() != 0)
                return 1;
            // GetChr returns 0 both at the end and for a zero byte. Only an unchanged position
            // marks the real end.
            if (position_ == before)
                return 0; // the end of the file
            // A zero byte on its own: an empty line unless the file ends
            // right behind it.
            if (!iAvailable())
                return 0;
            return 1;
        }
        piece[used++] = static_cast<char>(c);
        if (used == kPiece)
            flush();
    }
}

u32 zFileReadCfgLine(zLineFile& file, zString& line, char comment, zString* raw)
{
    zString read;
    while (file.ReadLn(read)) {
        if (raw)
            *raw = read;
        zString text;
        // Tabs are expanded before trimming and cutting, so no tab survives into the line.
        zTrim(text, zExpandTabs(read, 8), ZU_BLANK_TAB);
        u32 cut = text.PosCh(static_cast<u8>(comment));
        if (cut != 0xFFFFFFFFu)
            zTrim(text, text.Copy(0, cut), ZU_BLANK_TAB);
        // A line that is empty after cutting the remark is skipped, though ReadLn has still
        // counted it.
        if (text.GetLen() == 0)
            continue;
        line = text;
        return 1;
    }
    return 0;
}
