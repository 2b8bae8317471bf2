// The guarded heap: every block carries a header with a magic word, its size
// and its allocation site, and a trailer word right behind the user area.
// Releases check both, so null, double, foreign and overrun releases are
// caught as run-time errors at the releasing call.
#pragma once

#include "zutypes.h"

constexpr u32 ZU_BLOCK_MAGIC = 0x99EE44CCu;
constexpr u32 ZU_BLOCK_TRAILER = 0x4CF72266u;

// Block header, 32 bytes so the user area keeps malloc's 16-byte alignment.
// The magic sits last, just before the user area: the C allocator writes its
// free-list links over the first bytes of a freed block, and the magic must
// survive that for a double release to be recognised.
struct ZuGuardBlock {
    u64 size; // user size asked for
    u64 site; // return address into the allocating call (for inspection)
    u32 reserved[3];
    u32 magic; // ZU_BLOCK_MAGIC while allocated, 0 once released
};
static_assert(sizeof(ZuGuardBlock) == 32, "guard header must keep 16-byte alignment");

// A new block whose user area is filled with `fill`; nullptr when malloc
// fails or the size cannot be represented. site is recorded in the header.
void* ZuGuardAlloc(size_t size, u8 fill, u64 site);
// Checks and releases; the failure text, or nullptr once released.
const char* ZuGuardFree(void* p);

// ZuAlloc: user area filled with 0xEE, nullptr on failure.
void* ZuAlloc(size_t size);
// ZuNew: as ZuAlloc; failure is the run-time error "Not enough memory".
void* ZuNew(size_t size);
// Zero-filled guarded block (what operator new hands out); failure is the
// run-time error "Not enough memory". zData buffers come from here, so they
// stay guarded when the global new/delete is not replaced.
void* ZuNewZero(size_t size);
// Checks and releases; the failure text, or nullptr when released.
const char* ZuFreeCheck(void* p);
// ZuFreeCheck; a failure text is a run-time error at the caller.
void ZuDelete(void* p);

// The run-time error "Not enough memory" at address. From here on the process
// is ending without memory: the report and the shut-down behind it take none
// (no thread, no message box of the program's own, no formatted text).
[[noreturn]] void ZuOutOfMemory(u32 address);
// True once ZuOutOfMemory was raised.
bool ZuMemoryExhausted();
