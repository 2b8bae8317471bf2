// zString: a zData that holds characters, with assignment, concatenation,
// comparison and checked character access. A null text operand is never
// taken as empty: it is a run-time error naming the string and the operation.
#pragma once

#include "zdata.h"

class zString : public zData
{
public:
    zString();
    zString(const char* text); // NULL: null-operand error "Constructor"
    explicit zString(char c);  // length 1, also for the char 0
    zString(const zData& data);
    zString(const zString& other);
    ~zString() override = default;

    zString& operator=(const zString& other);  // DAssign(D,D)
    zString& operator=(const char* text);      // SAssign(S,char*)
    zString& operator+=(const zString& other); // DConcat(+=S)
    zString& operator+=(const char* text);     // SConcat(+=char*)
    zString& operator+=(char c);               // SConcat(+=char)

    friend zString operator+(const zString& a, const zString& b); // SConcat(S,s)
    friend zString operator+(const zString& a, const char* b);    // SConcat(S,char*)
    friend zString operator+(const char* a, const zString& b);    // SConcat(char*,S)

    bool operator==(const char* text) const; // SCmp == char*
    bool operator!=(const char* text) const; // SCmp != char*
    bool operator==(const zString& other) const { return zData::operator==(other); }
    bool operator!=(const zString& other) const { return !zData::operator==(other); }

    // index < length: that character; index == length: the scratch byte (0).
    char* SIndex(u32 index);
    char& operator[](u32 index) { return *SIndex(index); }
    // Length = the zero-terminated length of the store, after a direct fill.
    void SSyncLen();

    u32 Pos(const char* substring) const;
    u32 Pos(const zString& substring) const { return Pos(substring.GetPtr()); }
    u32 BackCh(char c) const;
    const char* GetPtr() const { return reinterpret_cast<const char*>(data_); }
    char* GetPtr() { return reinterpret_cast<char*>(data_); }
    u32 GetLen() const { return length_; }
    zString Copy(u32 position, u32 count) const;

    // Next string of a device list (zFreeStrChain frees such lists).
    zString* link = nullptr;

private:
    // at: the caller's return address (see zData's workers).
    void CheckS(const char* op, const void* at) const;
    [[noreturn]] void iZeroUsage(const char* operation, const void* at) const;
    [[noreturn]] void iIndexError(u32 index, const void* at) const;
    void iSetS(const char* op) { sOpName_ = op; }

    const char* sOpName_;
    u32 sMagic_;
};

// 1 when the object carries the zString type tag.
u32 zIsString(const zData* object);
// Deletes every string of a list (nodes made in ZuNew blocks, as the
// library's heap strings are); the head ends NULL.
void zFreeStrChain(zString** head);
