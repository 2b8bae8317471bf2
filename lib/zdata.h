// zData: the library's growable byte buffer. Contents up to 128 bytes live in
// the object; larger ones in a guarded heap block that grows and shrinks in
// 128-byte steps. A zero byte always follows the data. Every operation checks
// the validity word and names itself in the run-time error when it is wrong.
#pragma once

#include "zutypes.h"

// A 4-byte value appended in machine order.
struct zTValue {
    u32 value;
};

constexpr u32 ZDATA_INLINE = 128;
// Appends that would reach this length are refused.
constexpr u32 ZDATA_APPEND_LIMIT = 0xFFFFFFF5u;
// Type tags: every zData carries one, so zIsString never reads past an object.
constexpr u8 ZDATA_TAG = 'D';
constexpr u8 ZSTRING_TAG = 'S';

class zData
{
public:
    zData();
    zData(const zData& other);
    explicit zData(const char* text);
    virtual ~zData();

    // Sets the capacity for size bytes; keep 0 empties the buffer.
    void DAlloc(u32 size, u32 keep);
    zData& operator=(const zData& other);      // DAssign(D,D)
    zData& operator+=(const zData& other);     // DConcat(+=S)
    zData& operator+=(u8 byte);                // DConcat(+=byte)
    zData& AppendDWord(u32 value);             // DConcat(+=DWord)
    zData& AppendQWord(u64 value);             // DConcat(+=QWord)
    zData& AppendTValue(zTValue value);        // DConcat(+=zTValue)
    zData& AppendPointer(const void* pointer); // DConcat(+=pointer), pointer-sized
    // index < length: that byte; index == length: the scratch byte (0).
    u8* DIndex(u32 index);
    u8& operator[](u32 index) { return *DIndex(index); }
    bool operator==(const zData& other) const;
    bool operator!=(const zData& other) const { return !(*this == other); }
    void DExpand(u32 length, u8 fill);
    u32 PosCh(u8 byte) const;
    u32 NextCh(u32 start, u8 byte) const;
    zData& Copy(u32 position, u32 count, zData& result) const;
    void Delete(u32 position, u32 count);
    void Clear();
    void Translate(const u8* table);

    u8* Data() { return data_; }
    const u8* Data() const { return data_; }
    u32 Length() const { return length_; }
    u32 Capacity() const { return capacity_; }
    bool IsInline() const { return data_ == inline_; }
    u8 Tag() const { return tag_; }
    u32 Magic() const { return magic_; }
    // Pointer entries (argument list, cleanup list).
    u32 PointerCount() const { return length_ / sizeof(void*); }
    void* PointerAt(u32 index) const;
    void SetPointerAt(u32 index, void* pointer);

    u32 errorCode = 0; // FExpand's error output receives the system code here

protected:
    // Checks the validity word; reports ZuUninitialized with op otherwise.
    void Check(const char* op, u32 address) const;
    void SetOp(const char* op) { opName_ = op; }
    void SetLength(u32 length);

    // The workers behind the public operations. `at` is the caller's return
    // address, turned into a module offset only when a report is made, so the
    // fast paths pay nothing for it. Sources may lie inside this object's own
    // store.
    void iCheck(const char* op, const void* at) const;
    void iAlloc(u32 size, u32 keep, const void* at);
    void iAssign(const u8* source, u32 count, const void* at);
    void iAppend(const u8* source, u32 count, const void* at);
    void iAppendWord(u64 value, u32 size, const char* op, const void* at);
    void iCopy(u32 position, u32 count, zData& result, const void* at) const;
    void iAssignData(const zData& source, const void* at);
    void iConcatData(const zData& source, const void* at);

    u32 capacity_;
    // Aligned so that a pointer list (the argument list) can be read in place.
    alignas(void*) u8 inline_[ZDATA_INLINE + 1];
    u8* data_;
    u32 length_;
    u8 scratch_;
    u8 tag_;
    const char* opName_;
    u32 magic_;

private:
    // Moves to a store of the given capacity holding count bytes of source.
    void iSetStore(u32 capacity, const u8* source, u32 count);
};
