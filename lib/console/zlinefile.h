// zLineFile: a zFile read a character or a line at a time through its
// cache, as the loaders read their script files, and the reader of script
// lines with their remarks taken off.
#pragma once

#include "zfile.h"

class zLineFile : public zFile
{
public:
    zLineFile(const zString& name, u32 mode) : zFile(name, mode) {}

    // The next byte (position and cache index advance); 0 at the end of the
    // file, which a zero byte in the file reads the same as.
    u8 GetChr();
    // The next byte without taking it; 0 at the end.
    u8 PeekChr();
    // 1 with the next line (without its end), 0 at the end of the file. A
    // line ends at CR, LF, CR LF or a zero byte. Counts the line and records
    // where it starts.
    u32 ReadLn(zString& line);
    // The size, low 32 bits.
    u32 GetSize() const { return static_cast<u32>(size_); }

private:
    // Bytes available from the position in the cache, loading it as needed.
    bool iAvailable();
};

u8 zFileGetChr(zLineFile& file);
// 1 with the next non-empty script line, 0 at the end: tabs expanded to
// multiples of 8 columns, blanks and tabs trimmed, everything from the first
// comment character on cut off. raw (when given) receives each line as read.
u32 zFileReadCfgLine(zLineFile& file, zString& line, char comment, zString* raw);
