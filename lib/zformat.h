// The library's own formatter. A typed front end widens every argument into a
// ZuFmtArg, so a 32-bit value given to "%qu" or a zString passed by value can
// never read garbage; the conversions live in the one zVSprintf core.
#pragma once

#include "zureport.h"
#include "zstring.h"

#include <type_traits>

struct ZuFmtArg {
    enum Kind : u8 {
        Signed,   // integral, sign-extended to 64 bits
        Unsigned, // integral, zero-extended
        Text,     // const char*
        String,   // zString (pointer to it)
        Data,     // zData that is not known to be a zString (pointer to it)
        Pointer,  // any other pointer
    };
    Kind kind;
    u64 value;       // integral value, or the pointer's address
    const void* ptr; // the pointer for Text, String, Data and Pointer
};

struct ZuFmtArgs {
    const ZuFmtArg* args;
    size_t count;
};

// The core: result receives the formatted text. Missing arguments read as 0
// (numbers) or NULL (texts).
zString& zVSprintf(zString& result, const char* format, ZuFmtArgs args);

namespace zu_detail
{
template <typename T> ZuFmtArg fmtArg(const T& v)
{
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, zString>) {
        return {ZuFmtArg::String, reinterpret_cast<u64>(&v), &v};
    } else if constexpr (std::is_base_of_v<zData, D>) {
        return {ZuFmtArg::Data, reinterpret_cast<u64>(&v), &v};
    } else if constexpr (std::is_pointer_v<D>) {
        using P = std::remove_cv_t<std::remove_pointer_t<D>>;
        if constexpr (std::is_same_v<P, char>)
            return {ZuFmtArg::Text, reinterpret_cast<u64>(v), v};
        else if constexpr (std::is_same_v<P, zString>)
            return {ZuFmtArg::String, reinterpret_cast<u64>(v), v};
        else if constexpr (std::is_base_of_v<zData, P>)
            return {ZuFmtArg::Data, reinterpret_cast<u64>(v), v};
        else
            return {ZuFmtArg::Pointer, reinterpret_cast<u64>(v), v};
    } else if constexpr (std::is_null_pointer_v<D>) {
        return {ZuFmtArg::Pointer, 0, nullptr};
    } else if constexpr (std::is_enum_v<D>) {
        return fmtArg(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        return {ZuFmtArg::Signed, static_cast<u64>(static_cast<i64>(v)), nullptr};
    } else if constexpr (std::is_integral_v<D>) {
        return {ZuFmtArg::Unsigned, static_cast<u64>(v), nullptr};
    } else {
        static_assert(std::is_integral_v<D>, "zSprintf: unsupported argument type");
        return {};
    }
}
} // namespace zu_detail

template <typename... A> zString& zSprintf(zString& result, const char* format, const A&... a)
{
    if constexpr (sizeof...(A) == 0) {
        return zVSprintf(result, format, ZuFmtArgs{nullptr, 0});
    } else {
        const ZuFmtArg args[] = {zu_detail::fmtArg(a)...};
        return zVSprintf(result, format, ZuFmtArgs{args, sizeof...(A)});
    }
}

// Formats, then writes to standard output (zWriteStdIo code 2).
void zPrintArgs(const char* format, ZuFmtArgs args);
template <typename... A> void zPrintf(const char* format, const A&... a)
{
    if constexpr (sizeof...(A) == 0) {
        zPrintArgs(format, ZuFmtArgs{nullptr, 0});
    } else {
        const ZuFmtArg args[] = {zu_detail::fmtArg(a)...};
        zPrintArgs(format, ZuFmtArgs{args, sizeof...(A)});
    }
}

// ZuInternal with a formatted text.
[[noreturn]] void ZuInternalArgs(const char* format, ZuFmtArgs args);
template <typename... A> [[noreturn]] void ZuInternalF(const char* format, const A&... a)
{
    if constexpr (sizeof...(A) == 0) {
        ZuInternalArgs(format, ZuFmtArgs{nullptr, 0});
    } else {
        const ZuFmtArg args[] = {zu_detail::fmtArg(a)...};
        ZuInternalArgs(format, ZuFmtArgs{args, sizeof...(A)});
    }
}

// Exactly 8 upper-case hex digits.
zString zHexStr(u32 value);
zString zHexStr(i32 value);
// Decimal; width > 0 pads with '0', < 0 with blanks, 0 none; never cuts.
zString zDecStr(u32 value, i32 width);
// The bytes of a four-character code, most significant first, leading zero
// bytes skipped, ending at the next zero byte.
zString zCodeStr(u32 value);
