/*
 * Implements the guarded heap: ZuGuardAlloc wraps each malloc block in a header and a trailer
 * word, ZuGuardFree checks both before freeing, and the ZuAlloc, ZuNew, ZuNewZero and ZuDelete
 * wrappers record the caller's return address and turn failures into run-time errors. A
 * process-wide flag, set by ZuOutOfMemory and read through ZuMemoryExhausted, records that memory
 * ran out.
 */
#include "zuheap.h"

#include "zucaller.h"
#include "zureport.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr size_t TRAILER_SIZE = sizeof(u32);

std::atomic<bool> memoryExhausted{false};

ZuGuardBlock* headerOf(void* p)
{
    return static_cast<ZuGuardBlock*>(p) - 1;
}
} // namespace

void* ZuGuardAlloc(size_t size, u8 fill, u64 site)
{
    // Rejects sizes for which header plus user area plus trailer would overflow size_t; SIZE_MAX
    // returns nullptr instead of wrapping to a tiny malloc.
    if (size > SIZE_MAX - sizeof(ZuGuardBlock) - TRAILER_SIZE)
        return nullptr;
    auto* h = static_cast<ZuGuardBlock*>(malloc(sizeof(ZuGuardBlock) + size + TRAILER_SIZE));
    if (!h)
        return nullptr;
    h->size = size;
    h->site = site;
    h->reserved[0] = h->reserved[1] = h->reserved[2] = 0;
    h->magic = ZU_BLOCK_MAGIC;
    u8* user = reinterpret_cast<u8*>(h + 1);
    memset(user, fill, size);
    const u32 trailer = ZU_BLOCK_TRAILER;
    memcpy(user + size, &trailer, TRAILER_SIZE);
    return user;
}

const char* ZuGuardFree(void* p)
{
    if (!p)
        return "NULL pointer deallocation";
    ZuGuardBlock* h = headerOf(p);
    // A zero magic means ZuGuardFree already released this block, since it clears the magic before
    // freeing.
    if (h->magic == 0)
        return "Double pointer deallocation";
    if (h->magic != ZU_BLOCK_MAGIC)
        return "Bad pointer deallocation";
    h->magic = 0;
    u32 trailer;
    // memcpy reads the trailer because user + size need not be 4-byte aligned: a 5-byte block puts
    // it at offset 5.
    memcpy(&trailer, static_cast<u8*>(p) + h->size, TRAILER_SIZE);
    if (trailer != ZU_BLOCK_TRAILER)
        return "Post-memory block destroyed"; // left allocated: its neighbours may be spoilt too
    free(h);
    return nullptr;
}

__attribute__((noinline)) void* ZuAlloc(size_t size)
{
    return ZuGuardAlloc(size, 0xEE, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

__attribute__((noinline)) void* ZuNew(size_t size)
{
    void* p = ZuGuardAlloc(size, 0xEE, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    if (!p)
        ZuOutOfMemory(ZuCallerAddress());
    return p;
}

__attribute__((noinline)) void* ZuNewZero(size_t size)
{
    void* p = ZuGuardAlloc(size, 0x00, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    if (!p)
        ZuOutOfMemory(ZuCallerAddress());
    return p;
}

const char* ZuFreeCheck(void* p)
{
    return ZuGuardFree(p);
}

__attribute__((noinline)) void ZuDelete(void* p)
{
    if (const char* failure = ZuGuardFree(p))
        ZuRunTimeError(failure, ZuCallerAddress());
}

void ZuOutOfMemory(u32 address)
{
    memoryExhausted.store(true, std::memory_order_release);
    ZuRunTimeError("Not enough memory", address);
}

bool ZuMemoryExhausted()
{
    return memoryExhausted.load(std::memory_order_acquire);
}
