// Small text routines shared by the whole system: number parsing, date and
// time texts, trimming, field splitting, file-name pieces and ASCII case.
// Every routine returns a new string and leaves its inputs unchanged; result
// may be the same object as an input.
//
// File names: '/' is the separator and '\' is accepted as one too; ':' is an
// ordinary character.
#pragma once

#include "zstring.h"
#include "ztimerec.h"

#include <cstddef>

// 1 on success, 0 on failure; result is written in all cases (the last value
// that fitted on failure).
u32 zStrToU32(const zString& text, u32& result);
u32 zStrToU32(const char* text, u32& result);
u32 zStrToU64(const zString& text, u64& result);
u32 zStrToU64(const char* text, u64& result);

zString& zDateStr(zString& result, const zTimeRec& record, char pad = 0, u32 withWeekday = 0);
zString& zTimeStr(zString& result, const zTimeRec& record, u32 msDigits = 0, u32 withZone = 0);
zString& zNowStr(zString& result, u32 msDigits = 0, u32 withZone = 0);

constexpr u32 ZU_BLANK_TAB = 0x2009;
// set holds up to four characters, one per byte; zero bytes match nothing.
zString& zTrim(zString& result, const zString& text, u32 set = ZU_BLANK_TAB);

// Splits text at separator into the given strings (NULL pointers are skipped,
// the last takes the rest). Trimming mode when the separator is a blank or
// count is negative. Returns the number of pieces found.
// Only the first `given` entries of strings are read; pointers that count
// names beyond them receive nothing.
u32 zParseV(const zString& text, char separator, i32 count, zData* const* strings, u32 given);
namespace zu_detail
{
inline zData* parseArg(zData* s)
{
    return s;
}
inline zData* parseArg(std::nullptr_t)
{
    return nullptr;
}
} // namespace zu_detail
// Each string is a zData pointer or nullptr (a piece that is not wanted).
template <typename... S> u32 zParse(const zString& text, char separator, i32 count, S... strings)
{
    zData* const list[] = {zu_detail::parseArg(strings)..., nullptr};
    return zParseV(text, separator, count, list, sizeof...(S));
}

// 1 and the position of the extension's dot when the name has one.
u32 zExtPos(const zString& name, u32& position);
zString& zFilePath(zString& result, const zString& name); // "./" when none
zString& zFileNameExt(zString& result, const zString& name);
zString& zFileExt(zString& result, const zString& name);
zString& zStripExt(zString& result, const zString& name);
zString& zDefaultExt(zString& result, const zString& name, const zString& extension);
zString& zAddSlash(zString& result, const zString& name);

char zToUpper(char c);
char zToLower(char c);
zString& zUpper(zString& result, const zString& text);
zString& zLower(zString& result, const zString& text);
