#include "zucontext.h"
#include "zuheap.h"
#include "zureport.h"
#include "zutest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Hides where a pointer came from, so the compiler neither elides the
// new/delete pairs under test nor reasons about the header's bounds.
template <typename T> T* opaque(T* p)
{
    asm volatile("" : "+r"(p));
    return p;
}

const ZuGuardBlock* header(const void* p)
{
    return static_cast<const ZuGuardBlock*>(opaque(p)) - 1;
}
u32 trailerAfter(const void* p, size_t size)
{
    u32 t;
    memcpy(&t, static_cast<const u8*>(p) + size, 4);
    return t;
}
} // namespace

TEST(GuardedHeap, BlockLayout)
{
    for (size_t size : {0u, 1u, 13u, 4096u}) {
        u8* p = static_cast<u8*>(ZuNewZero(size));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(header(p)->magic, ZU_BLOCK_MAGIC);
        EXPECT_EQ(header(p)->size, size);
        EXPECT_EQ(trailerAfter(p, size), ZU_BLOCK_TRAILER);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(p[i], 0) << size;
        EXPECT_EQ(ZuFreeCheck(p), nullptr);
    }
    u8* q = static_cast<u8*>(ZuNew(8));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(q[i], 0xEE);
    ZuDelete(q);
}

TEST(GuardedHeap, FailedChecksReturnTheirText)
{
    EXPECT_STREQ(ZuFreeCheck(nullptr), "NULL pointer deallocation");
    u8* p = static_cast<u8*>(ZuAlloc(32));
    EXPECT_STREQ(ZuFreeCheck(p + 16), "Bad pointer deallocation");
    p[32] ^= 0xFF;
    EXPECT_STREQ(ZuFreeCheck(p), "Post-memory block destroyed");
    // That block stays allocated (its magic cleared): a second check calls
    // it released.
    EXPECT_STREQ(ZuFreeCheck(p), "Double pointer deallocation");
    free(const_cast<ZuGuardBlock*>(header(p)));
}

TEST(GuardedHeap, HugeSizesFailCleanly)
{
    EXPECT_EQ(ZuAlloc(SIZE_MAX - 8), nullptr);
    EXPECT_REPORT_EXIT(ZuNew(SIZE_MAX - 8), 4, "RunTime error at [0-9A-F]{8}h - Not enough memory");
}

TEST(GuardedHeap, ReleaseFaultsAreRunTimeErrors)
{
    EXPECT_REPORT_EXIT(ZuDelete(nullptr), 4,
                       "RunTime error at [0-9A-F]{8}h - NULL pointer deallocation");
    EXPECT_REPORT_EXIT(
        {
            u8* p = static_cast<u8*>(ZuNew(10));
            p[10] = 0;
            ZuDelete(p);
        },
        4, "RunTime error at [0-9A-F]{8}h - Post-memory block destroyed");
    EXPECT_REPORT_EXIT(
        {
            u8* p = static_cast<u8*>(ZuNew(64));
            ZuDelete(p + 16);
        },
        4, "Bad pointer deallocation");
}

#if !defined(KDR_SANITIZE_BUILD) && !defined(KDR_NO_GUARDED_NEW)
// These read a released header on purpose (the sanitizers would stop them)
// and need the guarded new/delete.
TEST(GuardedHeap, DoubleReleaseIsSeenAfterTheAllocatorReusedTheBlock)
{
    EXPECT_REPORT_EXIT(
        {
            char* p = opaque(new char[40]);
            delete[] p;
            char* other = opaque(new char[8]); // the C allocator writes its links into freed blocks
            (void)other;
            delete[] opaque(p);
        },
        4, "RunTime error at [0-9A-F]{8}h - Double pointer deallocation");
}

TEST(GuardedHeap, GlobalNewIsGuarded)
{
    int* p = new int(7);
    EXPECT_EQ(header(p)->magic, ZU_BLOCK_MAGIC);
    EXPECT_EQ(header(p)->size, sizeof(int));
    delete p;
    int* none = nullptr;
    delete none; // a no-op, as the language requires
    EXPECT_REPORT_EXIT(
        {
            int* q = opaque(new int[4]);
            volatile size_t past = 4;
            q[past] = 1;
            delete[] q;
        },
        4, "Post-memory block destroyed");
}
#endif

namespace
{
// Caps the address space a little above what the process holds now and then
// takes all of it, down to the smallest blocks, so that nothing is left for
// whatever comes next.
void ExhaustMemory()
{
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        fclose(f);
    }
    const rlim_t cap =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    for (size_t size = 1u << 20; size >= 16; size /= 2)
        while (ZuAlloc(size)) {
        }
}
} // namespace

TEST(GuardedHeap, OutOfMemoryEndsWithItsOwnReport)
{
#if defined(KDR_SANITIZE_BUILD)
    GTEST_SKIP() << "the sanitizers' allocator ends an exhausted process itself";
#endif
    // No console: the box text, here on standard error.
    EXPECT_REPORT_EXIT(
        {
            ExhaustMemory();
            ZuNew(64);
        },
        4, "^Lib_test_zuheap -- RunTime error at [0-9A-F]{8}h - Not enough memory\n$");
    // A console: the report on standard output, which the test reads on
    // standard error.
    EXPECT_REPORT_EXIT(
        {
            dup2(2, 1);
            zuContext->modeFlags &= ~1u;
            ExhaustMemory();
            ZuNewZero(64);
        },
        4, "^\r\nLib_test_zuheap -- RunTime error at [0-9A-F]{8}h - Not enough memory\r\n$");
    // Any other report raised without memory ends as its own.
    EXPECT_REPORT_EXIT(
        {
            ExhaustMemory();
            ZuFatal("gone");
        },
        2, "^Lib_test_zuheap -- \\*Fatal\\* - gone\n$");
}
