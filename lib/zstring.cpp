/*
 * Adds text operations to zData's byte store. Each public operation first captures its caller's
 * return address, checks both magic words through CheckS, and records its op name before it calls
 * zData's iAlloc, iAppend, iAssign or iCopy workers. A null C-string operand never counts as
 * empty: it goes to iZeroUsage, a run-time error that quotes the string. Size limits are checked
 * in 64-bit sums against ZDATA_APPEND_LIMIT before anything is allocated. Strings linked through
 * link are freed as a list by zFreeStrChain.
 */
#include "zstring.h"

#include "zucaller.h"
#include "zuheap.h"
#include "zureport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// See zdata.cpp: taken first thing by every public operation.
#define ZS_CALLER() __builtin_return_address(0)

namespace
{

const u8* Bytes(const char* text)
{
    return reinterpret_cast<const u8*>(text);
}

} // namespace

zString::zString() : sOpName_("zString constructor"), sMagic_(ZU_MAGIC_ALIVE)
{
    // The tag is what zIsString tests, so each constructor reaches it through this one.
    tag_ = ZSTRING_TAG;
}

zString::zString(const char* text) : zString()
{
    const void* at = ZS_CALLER();
    // iZeroUsage does not return, so strlen never sees a null pointer.
    if (!text)
        iZeroUsage("Constructor", at);
    iAppend(Bytes(text), static_cast<u32>(strlen(text)), at);
}

zString::zString(char c) : zString()
{
    // The char is appended as one byte, so zString('\0') has length 1.
    iAppend(Bytes(&c), 1, ZS_CALLER());
}

zString::zString(const zData& data) : zString()
{
    iAppend(data.Data(), data.Length(), ZS_CALLER());
}

zString::zString(const zString& other) : zString()
{
    iAppend(other.data_, other.length_, ZS_CALLER());
}

// A destroyed string has only its zData word changed (the destructor is
// zData's), so both words are tested.
void zString::CheckS(const char* op, const void* at) const
{
    if (sMagic_ != ZU_MAGIC_ALIVE || magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized(op, ZuModuleOffset(at));
}

void zString::iZeroUsage(const char* operation, const void* at) const
{
    // The message quotes this string's contents, so the string must be valid first.
    CheckS("iZeroUsage", at);
    zString text("NULL or zero usage in the zString = \"");
    text += GetPtr();
    text += "\" in the operation: ";
    text += operation;
    ZuRunTimeError(text.GetPtr(), ZuModuleOffset(at));
}

void zString::iIndexError(u32 index, const void* at) const
{
    char numbers[64];
    // Example: index 7 on a string of length 5 gives "Index=7., DataLength=5.".
    snprintf(numbers, sizeof numbers, "Index=%u., DataLength=%u.", index, length_);
    zString text("zString \"");
    text += GetPtr();
    text += "\" index error: ";
    text += numbers;
    ZuRunTimeError(text.GetPtr(), ZuModuleOffset(at));
}

zString& zString::operator=(const zString& other)
{
    iAssignData(other, ZS_CALLER());
    return *this;
}

zString& zString::operator=(const char* text)
{
    const void* at = ZS_CALLER();
    CheckS("SAssign(S,char*)", at);
    if (!text)
        iZeroUsage("Assignment", at);
    iSetS("SAssign(S,char*)");
    iAssign(Bytes(text), static_cast<u32>(strlen(text)), at);
    return *this;
}

zString& zString::operator+=(const zString& other)
{
    iConcatData(other, ZS_CALLER());
    return *this;
}

zString& zString::operator+=(const char* text)
{
    const void* at = ZS_CALLER();
    CheckS("SConcat(+=char*)", at);
    if (!text)
        iZeroUsage("Append", at);
    u64 count = strlen(text);
    // length_ is promoted to 64 bits, so the sum cannot wrap before it is compared.
    if (length_ + count >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(at, "zString append overflow: current size = %u., append size = %u.",
                         length_, static_cast<u32>(count));
    iSetS("SConcat(+=char*)");
    iAppend(Bytes(text), static_cast<u32>(count), at);
    return *this;
}

zString& zString::operator+=(char c)
{
    const void* at = ZS_CALLER();
    CheckS("SConcat(+=char)", at);
    if (length_ >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(at, "Char append overflow: current size = %u.", length_);
    iSetS("SConcat(+=char)");
    iAppend(Bytes(&c), 1, at);
    return *this;
}

// The sums size the result once, so a long left operand is not copied twice.
zString operator+(const zString& a, const zString& b)
{
    const void* at = ZS_CALLER();
    a.CheckS("SConcat(S,s)", at);
    b.CheckS("SConcat(s,S)", at);
    u64 total = u64{a.length_} + b.length_;
    if (total >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(
            at, "zString sum overflow: first operand size = %u., second operand size = %u.",
            a.length_, b.length_);
    zString result;
    // iAlloc with the exact total means the two appends never grow the store again.
    result.iAlloc(static_cast<u32>(total), 0, at);
    result.iAppend(a.data_, a.length_, at);
    result.iAppend(b.data_, b.length_, at);
    return result;
}

zString operator+(const zString& a, const char* b)
{
    const void* at = ZS_CALLER();
    a.CheckS("SConcat(S,char*)", at);
    if (!b)
        a.iZeroUsage("Addition past", at);
    u64 count = strlen(b);
    if (a.length_ + count >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(at, "zString sum overflow: 1st operand size = %u., 2nd operand size = %u.",
                         a.length_, static_cast<u32>(count));
    zString result;
    result.iAlloc(static_cast<u32>(a.length_ + count), 0, at);
    result.iAppend(a.data_, a.length_, at);
    result.iAppend(Bytes(b), static_cast<u32>(count), at);
    return result;
}

zString operator+(const char* a, const zString& b)
{
    const void* at = ZS_CALLER();
    b.CheckS("SConcat(char*,S)", at);
    if (!a)
        b.iZeroUsage("Addition before", at);
    u64 count = strlen(a);
    if (count + b.length_ >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(at,
                         "zString sum overflow: 1st operand size = %u., second operand size = %u.",
                         static_cast<u32>(count), b.length_);
    zString result;
    result.iAlloc(static_cast<u32>(count + b.length_), 0, at);
    result.iAppend(Bytes(a), static_cast<u32>(count), at);
    result.iAppend(b.data_, b.length_, at);
    return result;
}

bool zString::operator==(const char* text) const
{
    const void* at = ZS_CALLER();
    CheckS("SCmp == char*", at);
    if (!text)
        iZeroUsage("Comparasion ==", at);
    // Lengths are compared first, so memcmp reads no more than length_ bytes of text.
    return strlen(text) == length_ && memcmp(data_, text, length_) == 0;
}

bool zString::operator!=(const char* text) const
{
    const void* at = ZS_CALLER();
    CheckS("SCmp != char*", at);
    if (!text)
        iZeroUsage("Comparasion !=", at);
    return !(strlen(text) == length_ && memcmp(data_, text, length_) == 0);
}

char* zString::SIndex(u32 index)
{
    const void* at = ZS_CALLER();
    CheckS("SIndex", at);
    // Example: for length 3, indexes 0-2 point into the store and index 3 points to the scratch
    // byte, which reads 0. A write there changes only the scratch byte. Index 4 is an index error.
    if (index < length_)
        return GetPtr() + index;
    if (index == length_) {
        scratch_ = 0;
        return reinterpret_cast<char*>(&scratch_);
    }
    iIndexError(index, at);
}

void zString::SSyncLen()
{
    const void* at = ZS_CALLER();
    CheckS("SSyncLen", at);
    // The store holds capacity + 1 bytes at least, so the scan stays inside.
    size_t length = strnlen(GetPtr(), size_t{capacity_} + 1);
    // A length above capacity means no zero byte was found inside the store.
    if (length > capacity_)
        ZuRunTimeError("zString allocated area was exceeded", ZuModuleOffset(at));
    iSetS("SSyncLen");
    length_ = static_cast<u32>(length);
}

u32 zString::Pos(const char* substring) const
{
    CheckS("zString::Pos", ZS_CALLER());
    // Unlike the other operations, a null substring is not an error: it simply gives "not found".
    const char* hit = substring ? strstr(GetPtr(), substring) : nullptr;
    return hit ? static_cast<u32>(hit - GetPtr()) : 0xFFFFFFFFu;
}

u32 zString::BackCh(char c) const
{
    CheckS("zString::BackCh", ZS_CALLER());
    const char* hit = strrchr(GetPtr(), c);
    return hit ? static_cast<u32>(hit - GetPtr()) : 0xFFFFFFFFu;
}

zString zString::Copy(u32 position, u32 count) const
{
    const void* at = ZS_CALLER();
    CheckS("zData::Copy", at);
    zString result;
    iCopy(position, count, result, at);
    return result;
}

u32 zIsString(const zData* object)
{
    return object && object->Tag() == ZSTRING_TAG;
}

void zFreeStrChain(zString** head)
{
    if (!head)
        return;
    while (*head) {
        zString* first = *head;
        *head = first->link;
        // The head moves on before the node is destroyed, so a failure later leaves the list
        // starting at the next node. A null head pointer is ignored.
        first->~zString(); // virtual: a derived node is destroyed whole
        ZuDelete(first);
    }
}
