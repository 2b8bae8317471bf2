/*
 * Implements zData's store management and byte operations. Each public operation takes its
 * caller's return address first, checks the validity word and records its name in opName_, then
 * passes that address to an i-prefixed worker so that any report names the caller's code. Storage
 * switches between the inline array and a zeroed heap block of capacity + 4 bytes only through
 * iSetStore, which iAlloc, iAssign and iAppend call after comparing capacities. A source may lie
 * inside the object's own store, so copies use memmove and an old block is freed only after its
 * bytes have moved.
 */
#include "zdata.h"

#include "zucaller.h"
#include "zuheap.h"
#include "zureport.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The return address of the public operation that uses it; every public
// operation takes it first thing and hands it down, so a report names the
// place in the caller's code whichever worker finds the fault.
#define ZD_CALLER() __builtin_return_address(0)

namespace
{

// The largest capacity whose block (capacity + 4) the heap can represent.
constexpr u64 kMaxCapacity = 0xFFFFFF80u;

// Capacity for size bytes: a multiple of 128, never below the inline store.
u32 CapacityFor(u64 size, const void* at)
{
    // Rounds up to a multiple of ZDATA_INLINE: size 200 gives (200 + 127) / 128 * 128 = 256, and
    // size 256 stays 256. Size 0 gives 0, which the return raises to the inline 128. The u64 keeps
    // size + 127 from wrapping before the limit check.
    u64 capacity = (size + ZDATA_INLINE - 1) / ZDATA_INLINE * ZDATA_INLINE;
    if (capacity > kMaxCapacity)
        ZuRunTimeError("Not enough memory", ZuModuleOffset(at));
    return capacity < ZDATA_INLINE ? ZDATA_INLINE : static_cast<u32>(capacity);
}

// Writes that must survive the end of the object's lifetime: the compiler
// may drop ordinary stores in a destructor, and the dead marks are what a
// later use of the object is caught by.
template <typename T> void DeadStore(T& field, T value)
{
    *static_cast<volatile T*>(&field) = value;
}

} // namespace

zData::zData()
    : capacity_(ZDATA_INLINE), data_(inline_), length_(0), scratch_(0), tag_(ZDATA_TAG),
      opName_("zData constructor"), magic_(ZU_MAGIC_ALIVE)
{
    inline_[0] = 0;
    // The inline array holds ZDATA_INLINE + 1 bytes, so even a full inline store has room for its
    // terminator.
    inline_[ZDATA_INLINE] = 0;
}

// The copy is a plain buffer: the tag is not copied, so a zString copied
// into a zData is no longer taken for a string.
zData::zData(const zData& other) : zData()
{
    // Appends into the fresh inline store, which grows as needed; only the bytes and the length
    // come across.
    iAppend(other.data_, other.length_, ZD_CALLER());
    opName_ = "zData constructor";
}

zData::zData(const char* text) : zData()
{
    if (text)
        iAppend(reinterpret_cast<const u8*>(text), static_cast<u32>(strlen(text)), ZD_CALLER());
    opName_ = "zData constructor";
}

zData::~zData()
{
    iCheck("zData destructor", ZD_CALLER());
    opName_ = "zData destructor";
    DeadStore(inline_[0], static_cast<u8>('x'));
    // Only a heap block is freed; the inline array belongs to the object itself.
    if (data_ != inline_)
        ZuDelete(data_);
    DeadStore(magic_, ZU_MAGIC_DEAD);
    DeadStore(data_, static_cast<u8*>(nullptr));
}

void zData::Check(const char* op, u32 address) const
{
    // Check receives an address that is already a module offset; iCheck below calls ZuModuleOffset
    // only in the failing case.
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized(op, address);
}

void zData::iCheck(const char* op, const void* at) const
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized(op, ZuModuleOffset(at));
}

void zData::SetLength(u32 length)
{
    // The terminator is written at data_[length], so a caller must keep length within the store,
    // which holds capacity_ + 1 bytes inline and capacity_ + 4 on the heap.
    length_ = length;
    data_[length] = 0;
}

void zData::iSetStore(u32 capacity, const u8* source, u32 count)
{
    // The inline array is never freed, so only a heap store is remembered for release.
    u8* old = data_ == inline_ ? nullptr : data_;
    // A capacity of exactly ZDATA_INLINE always means the inline array, so shrinking a heap store
    // to 128 moves the bytes back into the object.
    u8* fresh =
        capacity == ZDATA_INLINE ? inline_ : static_cast<u8*>(ZuNewZero(size_t{capacity} + 4));
    if (count)
        memmove(fresh, source, count);
    fresh[count] = 0;
    data_ = fresh;
    capacity_ = capacity;
    length_ = count;
    // Only now: the source may have been in the old block.
    if (old)
        ZuDelete(old);
}

void zData::iAlloc(u32 size, u32 keep, const void* at)
{
    u32 capacity = CapacityFor(size, at);
    if (capacity > capacity_) {
        // Growing keeps all length_ bytes when keep is set; with keep 0 nothing is moved.
        iSetStore(capacity, data_, keep ? length_ : 0);
    } else if (capacity < capacity_ && data_ != inline_) {
        // Shrinking happens only for a heap store and truncates the contents. With length 1000 in
        // a 1024 store, DAlloc(200, 1) moves to 256 and keeps 256 bytes, so the length becomes
        // 256.
        iSetStore(capacity, data_, keep ? (length_ < capacity ? length_ : capacity) : 0);
    }
    // With keep 0 the buffer is emptied even when the capacity did not change.
    if (!keep) {
        length_ = 0;
        data_[0] = 0;
    }
}

void zData::iAssign(const u8* source, u32 count, const void* at)
{
    // A heap store is kept for a new content of at least half the present
    // length and given up for a much shorter one.
    bool keep = count <= capacity_ && (data_ == inline_ || length_ <= u64{count} * 2);
    // With a 1024-byte heap store holding 1000 bytes, assigning 600 keeps the store (1000 <=
    // 1200). Assigning 400 does not (1000 > 800) and moves to CapacityFor(400) = 512.
    u32 capacity = keep ? capacity_ : CapacityFor(count, at);
    if (capacity == capacity_) {
        // memmove, because the source may lie inside data_ itself.
        memmove(data_, source, count);
        length_ = count;
        data_[count] = 0;
    } else {
        iSetStore(capacity, source, count);
    }
}

void zData::iAppend(const u8* source, u32 count, const void* at)
{
    u64 total = u64{length_} + count;
    if (total > capacity_) {
        uintptr_t s = reinterpret_cast<uintptr_t>(source);
        uintptr_t d = reinterpret_cast<uintptr_t>(data_);
        // A source inside the current store, its end included, would be freed by the reallocation.
        // Its offset is therefore kept, and the pointer is rebased on the new store after iAlloc.
        bool own = s >= d && s <= d + capacity_;
        size_t offset = own ? s - d : 0;
        iAlloc(static_cast<u32>(total), 1, at);
        if (own)
            source = data_ + offset;
    }
    // A self-append such as d += d without growth copies from the unchanged front of the store.
    // With growth it copies from the rebased pointer.
    if (count)
        memmove(data_ + length_, source, count);
    length_ = static_cast<u32>(total);
    data_[length_] = 0;
}

void zData::iCopy(u32 position, u32 count, zData& result, const void* at) const
{
    // Clamps the copy to the bytes that exist. Length 10, position 7, count 5 gives n = 5; then 7
    // + 5 > 10 gives n = 3. Position 11 gives n = 0.
    u32 n = count < length_ ? count : length_;
    if (u64{position} + n > length_)
        n = position > length_ ? 0 : length_ - position;
    // iAlloc with keep 0 empties result before the move. When result is this object, n never
    // exceeds its own length, so no reallocation happens under the source.
    if (n > result.capacity_)
        result.iAlloc(n, 0, at);
    // Moved before the terminator is written: result may be this object.
    if (n)
        memmove(result.data_, data_ + position, n);
    result.length_ = n;
    result.data_[n] = 0;
}

void zData::iAssignData(const zData& source, const void* at)
{
    // Both objects are checked before anything is read. A self-assignment keeps the store and ends
    // in iAssign's in-place memmove.
    iCheck("DAssign(D,D)", at);
    source.iCheck("DAssign(D,D)", at);
    opName_ = "DAssign(D,D)";
    iAssign(source.data_, source.length_, at);
}

void zData::iConcatData(const zData& source, const void* at)
{
    source.iCheck("DConcat(+=S)", at);
    iCheck("DConcat(+=S)", at);
    // Summed in u64, so a total above 2^32 is reported instead of wrapping.
    if (u64{length_} + source.length_ >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(at, "Data append overflow: current size=%u., append size=%u.", length_,
                         source.length_);
    opName_ = "DConcat(+=S)";
    iAppend(source.data_, source.length_, at);
}

void zData::DAlloc(u32 size, u32 keep)
{
    const void* at = ZD_CALLER();
    iCheck("DAlloc", at);
    opName_ = "DAlloc";
    iAlloc(size, keep, at);
}

zData& zData::operator=(const zData& other)
{
    iAssignData(other, ZD_CALLER());
    return *this;
}

zData& zData::operator+=(const zData& other)
{
    iConcatData(other, ZD_CALLER());
    return *this;
}

zData& zData::operator+=(u8 byte)
{
    const void* at = ZD_CALLER();
    iCheck("DConcat(+=byte)", at);
    if (length_ >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(at, "Data byte append overflow: current size=%u.", length_);
    opName_ = "DConcat(+=byte)";
    // Fast path with no worker call. length_ < capacity_ leaves room for the byte, and the
    // terminator still fits because every store has at least one byte beyond capacity_.
    if (length_ < capacity_) {
        data_[length_++] = byte;
        data_[length_] = 0;
    } else {
        iAppend(&byte, 1, at);
    }
    return *this;
}

void zData::iAppendWord(u64 value, u32 size, const char* op, const void* at)
{
    iCheck(op, at);
    if (length_ >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(at, "Data word append overflow: current size=%u.", length_);
    opName_ = op;
    u8 bytes[8];
    for (u32 i = 0; i < size; i++)
        bytes[i] = static_cast<u8>(value >> (8 * i)); // little-endian, low word first
    iAppend(bytes, size, at);
}

zData& zData::AppendDWord(u32 value)
{
    iAppendWord(value, 4, "DConcat(+=DWord)", ZD_CALLER());
    return *this;
}

zData& zData::AppendQWord(u64 value)
{
    iAppendWord(value, 8, "DConcat(+=QWord)", ZD_CALLER());
    return *this;
}

zData& zData::AppendTValue(zTValue value)
{
    const void* at = ZD_CALLER();
    iCheck("DConcat(+=zTValue)", at);
    if (length_ >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(at, "Data zTValue append overflow: current size=%u.", length_);
    opName_ = "DConcat(+=zTValue)";
    u8 bytes[sizeof value];
    // Copied as the value lies in memory, so the byte order is the machine's, whereas AppendDWord
    // always writes low byte first.
    memcpy(bytes, &value, sizeof value);
    iAppend(bytes, sizeof value, at);
    return *this;
}

zData& zData::AppendPointer(const void* pointer)
{
    const void* at = ZD_CALLER();
    iCheck("DConcat(+=pointer)", at);
    if (length_ >= ZDATA_APPEND_LIMIT)
        ZuRunTimeErrorAt(at, "Data pointer append overflow: current size=%u.", length_);
    opName_ = "DConcat(+=pointer)";
    u8 bytes[sizeof pointer];
    memcpy(bytes, &pointer, sizeof pointer);
    iAppend(bytes, sizeof pointer, at);
    return *this;
}

u8* zData::DIndex(u32 index)
{
    const void* at = ZD_CALLER();
    iCheck("DIndex", at);
    if (index < length_)
        return data_ + index;
    // The scratch byte is reset on every call, so a write through the returned pointer, which
    // operator[] allows, never changes the data or its terminator.
    if (index == length_) {
        scratch_ = 0;
        return &scratch_;
    }
    // Any index beyond the length is reported with the caller's location.
    ZuRunTimeErrorAt(at, "Data index error: Index=%u., DataLength=%u.", index, length_);
}

bool zData::operator==(const zData& other) const
{
    // Only the bytes are compared. Tag, capacity and inline or heap placement do not count, so
    // objects with different tags but the same bytes are equal.
    return length_ == other.length_ && (length_ == 0 || memcmp(data_, other.data_, length_) == 0);
}

void zData::DExpand(u32 length, u8 fill)
{
    const void* at = ZD_CALLER();
    iCheck("DExpand", at);
    opName_ = "DExpand";
    // A shorter length truncates without releasing capacity. A longer one grows while keeping the
    // old bytes and fills the gap: length 3 expanded to 6 with '.' gives the old three bytes
    // followed by "...".
    if (length > length_) {
        if (length > capacity_)
            iAlloc(length, 1, at);
        memset(data_ + length_, fill, length - length_);
    }
    length_ = length;
    data_[length] = 0;
}

u32 zData::PosCh(u8 byte) const
{
    iCheck("zData::PosCh", ZD_CALLER());
    // 0xFFFFFFFF is the not-found value; an empty buffer skips memchr.
    const void* hit = length_ ? memchr(data_, byte, length_) : nullptr;
    return hit ? static_cast<u32>(static_cast<const u8*>(hit) - data_) : 0xFFFFFFFFu;
}

u32 zData::NextCh(u32 start, u8 byte) const
{
    iCheck("zData::NextCh", ZD_CALLER());
    // A start at or past the end finds nothing, start == length included.
    if (start >= length_)
        return 0xFFFFFFFFu;
    const void* hit = memchr(data_ + start, byte, length_ - start);
    return hit ? static_cast<u32>(static_cast<const u8*>(hit) - data_) : 0xFFFFFFFFu;
}

zData& zData::Copy(u32 position, u32 count, zData& result) const
{
    const void* at = ZD_CALLER();
    iCheck("zData::Copy", at);
    result.iCheck("zData::Copy", at);
    iCopy(position, count, result, at);
    return result;
}

void zData::Delete(u32 position, u32 count)
{
    const void* at = ZD_CALLER();
    iCheck("zData::Delete", at);
    opName_ = "zData::Delete";
    // A position beyond the end is ignored. A position equal to the length takes the truncating
    // branch below, which changes nothing.
    if (position > length_)
        return;
    u32 n = count < length_ ? count : length_;
    // Length 10, position 2, count 3 moves 10 - 2 - 3 + 1 = 6 bytes, five data bytes and the
    // terminator, and the length becomes 7. A count reaching the end truncates at position
    // instead.
    if (u64{position} + n < length_) {
        // The terminator moves with the tail.
        memmove(data_ + position, data_ + position + n, length_ - position - n + 1);
        length_ -= n;
    } else {
        length_ = position;
        data_[position] = 0;
    }
}

void zData::Clear()
{
    const void* at = ZD_CALLER();
    iCheck("zData::Clear", at);
    opName_ = "zData::Clear";
    // Size 0 maps to the inline capacity, so a heap store is released and the object returns to
    // its inline array.
    iAlloc(0, 0, at);
}

void zData::Translate(const u8* table)
{
    iCheck("zData::Translate", ZD_CALLER());
    opName_ = "zData::Translate";
    // The table is indexed by every byte value, so it must hold 256 entries.
    for (u32 i = 0; i < length_; i++)
        data_[i] = table[data_[i]];
}

void* zData::PointerAt(u32 index) const
{
    const void* at = ZD_CALLER();
    iCheck("DIndex", at);
    // Entries are counted in pointer-sized slots. With 8-byte pointers, index 2 needs bytes 16 to
    // 23, so a length of 20 is an error. The u64 product keeps a large index from wrapping past
    // the check.
    u64 offset = u64{index} * sizeof(void*);
    if (offset + sizeof(void*) > length_)
        ZuRunTimeErrorAt(at, "Data index error: Index=%llu., DataLength=%u.",
                         static_cast<unsigned long long>(offset), length_);
    void* pointer;
    // memcpy reads the slot without relying on its alignment.
    memcpy(&pointer, data_ + offset, sizeof pointer);
    return pointer;
}

void zData::SetPointerAt(u32 index, void* pointer)
{
    const void* at = ZD_CALLER();
    iCheck("DIndex", at);
    u64 offset = u64{index} * sizeof(void*);
    if (offset + sizeof(void*) > length_)
        ZuRunTimeErrorAt(at, "Data index error: Index=%llu., DataLength=%u.",
                         static_cast<unsigned long long>(offset), length_);
    // Writes only within the present length; the buffer never grows here.
    memcpy(data_ + offset, &pointer, sizeof pointer);
}
