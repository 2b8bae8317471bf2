// The formatter core. Output collects in a stack buffer and only spills into a
// local zString for long texts, so a typical message costs one copy into the
// result. The result is written last: an argument may be the result itself.
#include "zformat.h"

#include "osclock.h"
#include "zucontext.h"

#include <cstring>
#include <optional>

namespace
{

// Any %s or %S argument whose address is below this prints "<ZeroPageRef>" and is never read, so
// small integers passed by mistake stay harmless.
constexpr u64 ZERO_PAGE_END = 0x1000;

// Once anything has spilled, spill_ holds all earlier output and buf_ holds only the newest tail,
// so every read must take spill_ first and then buf_.
class FmtOut
{
public:
    void Put(char c)
    {
        // Flushing only when the buffer is full guarantees that one character always fits
        // afterwards.
        if (used_ == sizeof(buf_))
            Flush();
        buf_[used_++] = c;
    }
    void Put(const char* text, u32 count)
    {
        // A text that fits is copied into the buffer. Otherwise the buffer is flushed first, to
        // keep the order, and the text goes straight to the spill instead of passing through the
        // buffer in pieces.
        if (count <= sizeof(buf_) - used_) {
            memcpy(buf_ + used_, text, count);
            used_ += count;
            return;
        }
        Flush();
        Spill(text, count);
    }
    void Fill(char c, u32 count)
    {
        // Works in chunks of the free space. For example, 1000 blanks into an empty buffer write
        // 512, flush, then write 488.
        while (count > 0) {
            if (used_ == sizeof(buf_))
                Flush();
            u32 n = static_cast<u32>(sizeof(buf_)) - used_;
            if (n > count)
                n = count;
            memset(buf_ + used_, c, n);
            used_ += n;
            count -= n;
        }
    }
    // Used by %p to measure everything written so far, spilled part included.
    u32 Length() const { return (spill_ ? spill_->GetLen() : 0) + used_; }

    void Finish(zString& result)
    {
        if (spill_) {
            Flush();
            result = *spill_;
            return;
        }
        // result is brought to length 0 first, so nothing it held before survives the resize to
        // used_ bytes.
        result.DExpand(0, 0);
        result.DExpand(used_, 0);
        memcpy(result.Data(), buf_, used_);
    }

private:
    void Flush()
    {
        if (used_ == 0)
            return;
        Spill(buf_, used_);
        used_ = 0;
    }
    void Spill(const char* text, u32 count)
    {
        // The spill string is created only on first use, so short outputs never allocate a second
        // string.
        if (!spill_)
            spill_.emplace();
        u32 old = spill_->GetLen();
        u32 need = old + count;
        // Doubling keeps long outputs linear; DExpand alone grows in 128-byte steps.
        if (need > spill_->Capacity()) {
            // The new capacity is the larger of need and twice the old capacity. For example,
            // capacity 600 and need 700 give 1200.
            u32 grow = spill_->Capacity() * 2;
            spill_->DAlloc(need > grow ? need : grow, 1);
        }
        spill_->DExpand(need, 0);
        memcpy(spill_->Data() + old, text, count);
    }

    char buf_[512];
    u32 used_ = 0;
    std::optional<zString> spill_;
};

// Hands out the arguments in order. Past the end, or when there is no array, it returns one shared
// zero-valued Pointer argument, so numbers print 0 and %s prints "<Null>".
class ArgReader
{
public:
    explicit ArgReader(ZuFmtArgs args) : args_(args) {}
    const ZuFmtArg& Next()
    {
        static const ZuFmtArg missing = {ZuFmtArg::Pointer, 0, nullptr};
        if (args_.args == nullptr || next_ >= args_.count)
            return missing;
        return args_.args[next_++];
    }

private:
    ZuFmtArgs args_;
    size_t next_ = 0;
};

// Digits are written backwards from the end of a 24-byte buffer, which is enough for 20 decimal
// digits of a u64. The do-while makes 0 print "0". With pad '0' the sign comes before the zeros;
// otherwise the blanks come before the sign. For example, -42 at width 6 gives "-00042" or "
// -42".
void PutNumber(FmtOut& out, u64 magnitude, bool negative, u32 base, u32 width, char pad)
{
    static const char digits[] = "0123456789ABCDEF";
    char text[24];
    u32 pos = sizeof(text);
    do {
        text[--pos] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    u32 len = static_cast<u32>(sizeof(text)) - pos + (negative ? 1 : 0);
    u32 padCount = width > len ? width - len : 0;
    if (pad == '0') {
        if (negative)
            out.Put('-');
        out.Fill('0', padCount);
    } else {
        out.Fill(' ', padCount);
        if (negative)
            out.Put('-');
    }
    out.Put(text + pos, static_cast<u32>(sizeof(text)) - pos);
}

void PutSigned(FmtOut& out, i64 value, u32 width, char pad)
{
    bool negative = value < 0;
    // Negating in unsigned arithmetic gives the most negative i64 a magnitude of 2^63 without
    // signed overflow.
    u64 magnitude = negative ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
    PutNumber(out, magnitude, negative, 10, width, pad);
}

// Texts are padded with blanks whatever the flag says.
void PutText(FmtOut& out, const char* text, u32 count, u32 width)
{
    // Blanks go on the left, so text is right-aligned. A width at or below the length adds nothing
    // and never cuts the text.
    if (width > count)
        out.Fill(' ', width - count);
    out.Put(text, count);
}

void PutText(FmtOut& out, const char* text, u32 width)
{
    PutText(out, text, static_cast<u32>(strlen(text)), width);
}

bool IsLiveString(const zData* object)
{
    // The magic and data checks happen before Data is read, so a destroyed or empty string is
    // reported rather than printed.
    return zIsString(object) && object->Magic() == ZU_MAGIC_ALIVE && object->Data() != nullptr;
}

// %s: a text pointer, or the text of a zString. An integer is never taken as
// an address.
void PutS(FmtOut& out, const ZuFmtArg& a, u32 width)
{
    if (a.value == 0)
        return PutText(out, "<Null>", width);
    if (a.value < ZERO_PAGE_END)
        return PutText(out, "<ZeroPageRef>", width);
    // Text and Pointer kinds are read as C text once the address checks pass. Signed and Unsigned
    // kinds with a value of 0x1000 or more print "<NotAPointer>", while 5 prints "<ZeroPageRef>"
    // and 0 prints "<Null>".
    switch (a.kind) {
    case ZuFmtArg::Text:
    case ZuFmtArg::Pointer:
        return PutText(out, static_cast<const char*>(a.ptr), width);
    case ZuFmtArg::String:
    case ZuFmtArg::Data: {
        if (a.value % 4 != 0)
            return PutText(out, "<Misaligned>", width);
        const zData* object = static_cast<const zData*>(a.ptr);
        if (!IsLiveString(object))
            return PutText(out, "<NonzString>", width);
        return PutText(out, reinterpret_cast<const char*>(object->Data()), width);
    }
    default:
        return PutText(out, "<NotAPointer>", width);
    }
}

// %S: all address checks come before the object is touched, and only an
// object typed as zData is ever read.
void PutBigS(FmtOut& out, const ZuFmtArg& a, u32 width)
{
    if (a.value == 0)
        return PutText(out, "<Null>", width);
    if (a.value < ZERO_PAGE_END)
        return PutText(out, "<ZeroPageRef>", width);
    if (a.value % 4 != 0)
        return PutText(out, "<Misaligned>", width);
    // Every kind except String and Data, including plain C text, is refused here.
    if (a.kind != ZuFmtArg::String && a.kind != ZuFmtArg::Data)
        return PutText(out, "<NonzString>", width);
    const zData* object = static_cast<const zData*>(a.ptr);
    if (!IsLiveString(object))
        return PutText(out, "<NonzString>", width);
    // The length comes from the object rather than from a scan for a zero byte.
    PutText(out, reinterpret_cast<const char*>(object->Data()), object->Length(), width);
}

u32 CodeText(u32 value, char* text)
{
    u32 n = 0;
    int shift = 24;
    // Skips the zero bytes at the top. For 0x00XXYY00 the top byte is skipped, XX and YY are
    // written, and the low zero byte ends the loop, giving 2. A value of 0 gives 0, and the count
    // is never more than 4.
    while (shift >= 0 && ((value >> shift) & 0xFF) == 0)
        shift -= 8;
    for (; shift >= 0; shift -= 8) {
        char c = static_cast<char>((value >> shift) & 0xFF);
        if (c == 0)
            break;
        text[n++] = c;
    }
    return n;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// A conversion cut short by the end of the format writes '%' and the letters
// it has, without the width ("%" for "%" or "%12", "%l", "%q", "%p"); an 'l'
// or 'q' before any letter but 'd' or 'u' writes "%l" or "%q" and the letter
// after it is read as format text again.
zString& zVSprintf(zString& result, const char* format, ZuFmtArgs args)
{
    FmtOut out;
    ArgReader arg(args);
    // A null format prints "<Null>" as if it were the format text.
    const char* f = format ? format : "<Null>";
    while (*f) {
        if (*f != '%') {
            const char* run = f;
            while (*f && *f != '%')
                ++f;
            out.Put(run, static_cast<u32>(f - run));
            continue;
        }
        ++f;
        // A leading '0' selects zero padding and is then also read as the first width digit.
        char pad = *f == '0' ? '0' : ' ';
        u32 width = 0;
        for (; IsDigit(*f); ++f) {
            u64 w = static_cast<u64>(width) * 10 + static_cast<u32>(*f - '0');
            // The width saturates at 0xFFFFFFFF instead of wrapping around.
            width = w > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(w);
        }
        char c = *f;
        if (c == 0) {
            out.Put('%');
            break;
        }
        ++f;
        switch (c) {
        case 'd':
            // Only the low 32 bits are used, sign-extended, so an argument of 0xFFFFFFFF prints
            // -1.
            PutSigned(out, static_cast<i32>(static_cast<u32>(arg.Next().value)), width, pad);
            break;
        case 'u':
            PutNumber(out, static_cast<u32>(arg.Next().value), false, 10, width, pad);
            break;
        case 'X':
            PutNumber(out, static_cast<u32>(arg.Next().value), false, 16, width, pad);
            break;
        case 'Q':
            // %Q prints all 64 bits, unlike %X, which keeps only the low 32.
            PutNumber(out, arg.Next().value, false, 16, width, pad);
            break;
        case 'l':
        case 'q':
            if (*f == 'd' || *f == 'u') {
                bool is64 = c == 'q';
                bool isSigned = *f == 'd';
                ++f;
                u64 v = arg.Next().value;
                // 'l' keeps only the low 32 bits, so "%lu" of 0x100000005 prints 5, while 'q' uses
                // the full 64 bits.
                if (!is64)
                    v = isSigned ? static_cast<u64>(static_cast<i64>(static_cast<i32>(v)))
                                 : static_cast<u32>(v);
                if (isSigned)
                    PutSigned(out, static_cast<i64>(v), width, pad);
                else
                    PutNumber(out, v, false, 10, width, pad);
            } else {
                out.Put('%');
                out.Put(c);
            }
            break;
        case 'c':
            // %c ignores the width.
            out.Put(static_cast<char>(arg.Next().value));
            break;
        case 'C': {
            char code[4];
            u32 n = CodeText(static_cast<u32>(arg.Next().value), code);
            PutText(out, code, n, width);
            break;
        }
        case 's':
            PutS(out, arg.Next(), width);
            break;
        case 'S':
            PutBigS(out, arg.Next(), width);
            break;
        // Pads the whole output so far up to the width, using the character after 'p' as the fill.
        // For example, "ab%5p." gives "ab...", and a width at or below the current length writes
        // nothing.
        case 'p':
            if (*f == 0) {
                out.Put("%p", 2);
                break;
            }
            if (width > out.Length())
                out.Fill(*f, width - out.Length());
            ++f;
            break;
        case '%':
            out.Put('%');
            break;
        default:
            // An unknown letter is echoed after '%' and the width is dropped.
            out.Put('%');
            out.Put(c);
            break;
        }
    }
    out.Finish(result);
    return result;
}

void zPrintArgs(const char* format, ZuFmtArgs args)
{
    zString text;
    zVSprintf(text, format, args);
    const u8* p = text.Data();
    u32 left = text.GetLen();
    // Writes until every byte is out. A count above what was asked is clamped, and OsSleep(0)
    // yields between partial writes.
    while (left > 0) {
        u32 n = zWriteStdIo(2, p, left);
        if (n > left)
            n = left;
        p += n;
        left -= n;
        if (left > 0)
            OsSleep(0);
    }
}

void ZuInternalArgs(const char* format, ZuFmtArgs args)
{
    zString text;
    zVSprintf(text, format, args);
    ZuInternal(text);
}

zString zHexStr(u32 value)
{
    static const char digits[] = "0123456789ABCDEF";
    char text[9];
    // Always produces 8 digits, keeping leading zeros, so 255 gives "000000FF".
    for (int i = 7; i >= 0; --i) {
        text[i] = digits[value & 0xF];
        value >>= 4;
    }
    text[8] = 0;
    return zString(text);
}

zString zHexStr(i32 value)
{
    // Reinterprets the bits, so -1 gives "FFFFFFFF".
    return zHexStr(static_cast<u32>(value));
}

zString zDecStr(u32 value, i32 width)
{
    // The width is widened to i64 so that negating the most negative i32 cannot overflow.
    i64 w = width;
    char pad = '0';
    if (w < 0) {
        w = -w;
        pad = ' ';
    }
    // Room for the 10 digits of a u32 plus the terminator. For example, (42, 5) gives "00042",
    // (42, -5) gives "   42" and (12345, 3) gives "12345".
    char digits[12];
    u32 pos = sizeof(digits) - 1;
    digits[pos] = 0;
    do {
        digits[--pos] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    u32 len = static_cast<u32>(sizeof(digits)) - 1 - pos;
    zString result;
    if (w > len)
        result.DExpand(static_cast<u32>(w - len), static_cast<u8>(pad));
    result += digits + pos;
    return result;
}

zString zCodeStr(u32 value)
{
    char text[5];
    // CodeText returns at most 4, so the terminator always lands inside the 5-byte buffer.
    text[CodeText(value, text)] = 0;
    return zString(text);
}
