/*
 * Tests zData, a byte buffer that holds up to 128 bytes inline and moves to a heap block when it
 * grows, with a zero byte kept after the data at all times. Heap capacities seen here are the
 * length rounded up to a multiple of 128 (129 gives 256, 300 gives 384, 500 gives 512, 1000 gives
 * 1024). Assignment reuses a heap block for 200 bytes in 384 but goes back inline for 10 bytes.
 * Each object carries a validity word: an operation on a dead or corrupted object, like an index
 * past the end, exits with code 4 and a message naming the operation.
 */
#include "zdata.h"

#include "zutest.h"

#include <cstring>
#include <new>
#include <string>

namespace
{

std::string Text(const zData& d)
{
    // Built from Length bytes, so zero bytes inside the data are kept.
    return std::string(reinterpret_cast<const char*>(d.Data()), d.Length());
}

zData Filled(u32 length, u8 byte = 'a')
{
    zData d;
    // DExpand sets the length, filling new bytes with byte; ExpandTable shows that it also cuts.
    d.DExpand(length, byte);
    return d;
}

// The terminator behind the data, which every operation must keep.
void ExpectTerminated(const zData& d)
{
    // Reads the byte at Length, which must exist and be zero after every operation.
    EXPECT_EQ(d.Data()[d.Length()], 0) << "length " << d.Length();
}

TEST(zData, SingleByteAppendsStayInlineUpTo128ThenGrowTo256)
{
    zData d;
    // 128 appends exactly fill the inline store, and the 129th moves the data to a 256-byte heap
    // block; byte 127 must still be '0' + 127 % 10, that is '7'.
    for (u32 i = 0; i < 128; i++)
        d += static_cast<u8>('0' + i % 10);
    EXPECT_TRUE(d.IsInline());
    EXPECT_EQ(d.Capacity(), 128u);
    ExpectTerminated(d);

    d += static_cast<u8>('!');
    EXPECT_FALSE(d.IsInline());
    EXPECT_EQ(d.Capacity(), 256u);
    EXPECT_EQ(d.Length(), 129u);
    EXPECT_EQ(d.Data()[127], '7');
    EXPECT_EQ(d.Data()[128], '!');
    ExpectTerminated(d);
}

TEST(zData, DAllocGrowsKeepsAndShrinks)
{
    zData d("0123456789");
    // A request for 129 bytes that keeps the contents is rounded up to 256.
    d.DAlloc(129, 1);
    EXPECT_EQ(d.Capacity(), 256u);
    EXPECT_EQ(Text(d), "0123456789");
    ExpectTerminated(d);

    // Shrinking a heap store with keep cuts the data to the new capacity.
    zData big = Filled(300);
    // A request for 200 rounds up to 256, so the 300 bytes are cut to 256 and not to 200.
    big.DAlloc(200, 1);
    EXPECT_EQ(big.Capacity(), 256u);
    EXPECT_EQ(big.Length(), 256u);
    ExpectTerminated(big);
    // A request for 10 fits the 128-byte inline store, so the kept data is cut to 128 bytes.
    big.DAlloc(10, 1);
    EXPECT_TRUE(big.IsInline());
    EXPECT_EQ(big.Length(), 128u);
    EXPECT_EQ(big.Data()[127], 'a');
    ExpectTerminated(big);

    // Without keep the buffer is emptied; an inline store never shrinks.
    big.DAlloc(0, 0);
    EXPECT_TRUE(big.IsInline());
    EXPECT_EQ(big.Length(), 0u);
    ExpectTerminated(big);

    zData cleared = Filled(1000);
    // Clear also gives up a heap block and goes back to the inline store.
    cleared.Clear();
    EXPECT_TRUE(cleared.IsInline());
    EXPECT_EQ(cleared.Length(), 0u);
}

TEST(zData, AssignKeepsHeapForHalfTheLengthAndGivesItUpBelow)
{
    zData shorter = Filled(300);
    // Filled(300) has 384 bytes of capacity, which the later steps depend on.
    ASSERT_EQ(shorter.Capacity(), 384u);
    // 10 bytes in a 384-byte heap store: the block is given up and the data goes inline.
    shorter = zData("0123456789");
    EXPECT_TRUE(shorter.IsInline());
    EXPECT_EQ(Text(shorter), "0123456789");

    zData half = Filled(300);
    const u8* store = half.Data();
    // 200 bytes are enough to keep the 384-byte block, which the unchanged Data pointer proves.
    half = Filled(200, 'b');
    EXPECT_EQ(half.Capacity(), 384u);
    EXPECT_EQ(half.Data(), store);
    EXPECT_EQ(Text(half), std::string(200, 'b'));
    ExpectTerminated(half);

    zData grown("ab");
    grown = Filled(500, 'c');
    EXPECT_EQ(grown.Capacity(), 512u);
    EXPECT_EQ(Text(grown), std::string(500, 'c'));

    // Self-assignment must leave the 500 bytes as they were.
    grown = grown; // self-assignment
    EXPECT_EQ(Text(grown), std::string(500, 'c'));
}

TEST(zData, CopyConstructorSizesForTheSource)
{
    zData small("abc");
    zData copy(small);
    EXPECT_TRUE(copy.IsInline());
    EXPECT_EQ(Text(copy), "abc");

    zData big = Filled(129);
    // A copy is sized for the source's length, so 129 bytes need 256, in a block of its own.
    zData copyBig(big);
    EXPECT_EQ(copyBig.Capacity(), 256u);
    EXPECT_NE(copyBig.Data(), big.Data());
    EXPECT_TRUE(copyBig == big);

    // A null C string gives an empty buffer that is still terminated.
    zData none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.Length(), 0u);
    ExpectTerminated(none);
}

TEST(zData, SelfAppendAcrossTheInlineBoundary)
{
    zData d = Filled(100, 'q');
    d.Data()[0] = 'A';
    // Appending a buffer to itself: 100 + 100 bytes pass the inline limit, so the store moves
    // while the source is being read, yet the second half must still start with 'A'.
    d += d;
    EXPECT_EQ(d.Length(), 200u);
    EXPECT_EQ(d.Capacity(), 256u);
    EXPECT_EQ(d.Data()[0], 'A');
    EXPECT_EQ(d.Data()[100], 'A');
    EXPECT_EQ(d.Data()[199], 'q');
    ExpectTerminated(d);
}

TEST(zData, WordAndPointerAppendsAreLittleEndianMachineOrder)
{
    zData d;
    // Each value is stored lowest byte first, as the expected bytes show.
    d.AppendDWord(0x11223344u);
    d.AppendQWord(0x0102030405060708ull);
    d.AppendTValue(zTValue{0xA1B2C3D4u});
    const u8 expected[] = {0x44, 0x33, 0x22, 0x11, 0x08, 0x07, 0x06, 0x05,
                           0x04, 0x03, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1};
    ASSERT_EQ(d.Length(), sizeof expected);
    EXPECT_EQ(memcmp(d.Data(), expected, sizeof expected), 0);

    // A pointer list across the inline boundary (the argument list's use).
    zData list;
    int values[40];
    // 40 pointers take 160 or 320 bytes, past the 128 inline bytes either way.
    for (int& v : values)
        list.AppendPointer(&v);
    EXPECT_EQ(list.Length(), 40 * sizeof(void*));
    EXPECT_EQ(list.PointerCount(), 40u);
    EXPECT_EQ(list.PointerAt(0), &values[0]);
    EXPECT_EQ(list.PointerAt(39), &values[39]);
    list.SetPointerAt(5, nullptr);
    EXPECT_EQ(list.PointerAt(5), nullptr);
    // SetPointerAt changes one slot only; the raw neighbour keeps its pointer.
    EXPECT_EQ(reinterpret_cast<void**>(list.Data())[6], &values[6]);
}

TEST(zData, IndexAtTheLengthIsAScratchZero)
{
    zData d("abcdef");
    EXPECT_EQ(d[2], 'c');
    d[2] = 'C';
    // DIndex at Length returns a scratch byte that reads 0; writing to it changes neither the data
    // nor the terminator.
    u8* scratch = d.DIndex(6);
    EXPECT_EQ(*scratch, 0);
    *scratch = 'z';
    EXPECT_EQ(d[6], 0);
    EXPECT_EQ(Text(d), "abCdef");
    ExpectTerminated(d);
}

TEST(zDataDeath, IndexPastTheLength)
{
    zData d("abcdef");
    EXPECT_REPORT_EXIT(d.DIndex(7), 4,
                       "RunTime error at [0-9A-F]{8}h - Data index error: Index=7\\., "
                       "DataLength=6\\.");
    zData list;
    list.AppendPointer(nullptr);
    // PointerAt checks a byte index: slot 1 is byte 8 of an 8-byte list, so the message assumes
    // 8-byte pointers.
    EXPECT_REPORT_EXIT(list.PointerAt(1), 4, "Data index error: Index=8\\., DataLength=8\\.");
}

TEST(zData, CopyTable)
{
    struct Row {
        u32 position, count;
        const char* expected;
    };
    // A position past the end or a count past the end gives the part that exists, or nothing;
    // values near 0xFFFFFFFF must not wrap around. The old text of the result is always replaced.
    const Row rows[] = {
        {3, 0xFFFFFFFFu, "def"}, {7, 2, ""},           {0, 2, "ab"},
        {4, 10, "ef"},           {6, 1, ""},           {0, 0, ""},
        {5, 0xFFFFFFFFu, "f"},   {0xFFFFFFFFu, 2, ""}, {0xFFFFFFFEu, 0xFFFFFFFFu, ""},
    };
    const zData source("abcdef");
    for (const Row& r : rows) {
        zData result("previous");
        source.Copy(r.position, r.count, result);
        EXPECT_EQ(Text(result), r.expected) << r.position << "," << r.count;
        ExpectTerminated(result);
    }

    zData self("abcdef");
    // The source is also the target here.
    self.Copy(1, 5, self);
    EXPECT_EQ(Text(self), "bcdef");

    // The result grows only when the piece exceeds its capacity.
    zData big = Filled(300);
    zData target;
    // The target grows only as far as it needs to fit 200 bytes, which is 256.
    big.Copy(10, 200, target);
    EXPECT_EQ(target.Capacity(), 256u);
    EXPECT_EQ(target.Length(), 200u);
    zData roomy = Filled(1000);
    // A roomy target keeps its 1024-byte block for 5 bytes, unlike assignment, which gave up a
    // large block for 10 bytes.
    big.Copy(0, 5, roomy);
    EXPECT_EQ(roomy.Capacity(), 1024u);
    EXPECT_EQ(Text(roomy), "aaaaa");
}

TEST(zData, DeleteTable)
{
    struct Row {
        u32 position, count;
        const char* expected;
    };
    // Counts are clipped to the data; 0xFFFFFFF0 + 0x20 would wrap around to 0x10 if added, yet
    // that row must delete nothing.
    const Row rows[] = {
        {2, 2, "abef"},          {4, 10, "abcd"}, {9, 1, "abcdef"}, {0, 0xFFFFFFFFu, ""},
        {6, 3, "abcdef"},        {0, 1, "bcdef"}, {5, 1, "abcde"},  {0xFFFFFFF0u, 0x20, "abcdef"},
        {3, 0xFFFFFFFFu, "abc"},
    };
    for (const Row& r : rows) {
        zData d("abcdef");
        d.Delete(r.position, r.count);
        EXPECT_EQ(Text(d), r.expected) << r.position << "," << r.count;
        ExpectTerminated(d);
    }
}

TEST(zData, ExpandTable)
{
    struct Row {
        u32 length;
        const char* expected;
    };
    // A longer length pads with 'x', and a shorter or equal one cuts or leaves the data as it is.
    const Row rows[] = {{5, "abxxx"}, {1, "a"}, {2, "ab"}, {0, ""}};
    for (const Row& r : rows) {
        zData d("ab");
        d.DExpand(r.length, 'x');
        EXPECT_EQ(Text(d), r.expected) << r.length;
        ExpectTerminated(d);
    }

    zData d("ab");
    d.DExpand(300, '-');
    EXPECT_EQ(d.Capacity(), 384u);
    EXPECT_EQ(Text(d), "ab" + std::string(298, '-'));
    // Cutting down to 3 bytes keeps the 384-byte block.
    d.DExpand(3, 0);
    EXPECT_EQ(d.Capacity(), 384u) << "cutting keeps the store";
    EXPECT_EQ(Text(d), "ab-");
}

TEST(zData, SearchesSeeTheWholeDataIncludingZeroBytes)
{
    zData d("ab");
    d += static_cast<u8>(0);
    d += static_cast<u8>('b');
    // A failed search returns 0xFFFFFFFF, and the zero at index 2 is found like any other byte; a
    // NextCh from 4 (the length) or from 0xFFFFFFFF finds nothing.
    EXPECT_EQ(d.PosCh('b'), 1u);
    EXPECT_EQ(d.PosCh(0), 2u);
    EXPECT_EQ(d.PosCh('z'), 0xFFFFFFFFu);
    EXPECT_EQ(d.NextCh(2, 'b'), 3u);
    EXPECT_EQ(d.NextCh(4, 'b'), 0xFFFFFFFFu);
    EXPECT_EQ(d.NextCh(0xFFFFFFFFu, 'a'), 0xFFFFFFFFu);
    EXPECT_EQ(zData().PosCh(0), 0xFFFFFFFFu);
}

TEST(zData, ComparisonAndTranslate)
{
    EXPECT_TRUE(zData() == zData(""));
    EXPECT_TRUE(zData("abc") == zData("abc"));
    EXPECT_TRUE(zData("abc") != zData("abd"));
    EXPECT_TRUE(zData("abc") != zData("ab"));

    u8 table[256];
    for (u32 i = 0; i < 256; i++)
        table[i] = static_cast<u8>(i >= 'a' && i <= 'z' ? i - 32 : i);
    zData d("mixed Case 1");
    d.Translate(table);
    EXPECT_EQ(Text(d), "MIXED CASE 1");
}

// Calls on a destroyed object are what the sanitizers exist to catch, so
// those tests run in the plain build only; a wrong validity word on a live
// object is tested everywhere.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_USE_AFTER_DESTROY() GTEST_SKIP() << "use after destruction under the sanitizers"
#else
#define SKIP_USE_AFTER_DESTROY() (void)0
#endif

// Sets the dead marker so that calls see a wrong validity word, and sets the alive marker back in
// its destructor, so the zData destructor that runs after it does not report.
struct Corrupted : zData {
    Corrupted() { magic_ = ZU_MAGIC_DEAD; }
    ~Corrupted() override { magic_ = ZU_MAGIC_ALIVE; }
};

TEST(zDataDeath, WrongValidityWordNamesTheOperation)
{
    Corrupted d;
    zData live("y");
    // Each check names its own operation; live = d checks the source as well, and Copy checks its
    // target.
    EXPECT_REPORT_EXIT(d.DAlloc(1, 0), 4,
                       "RunTime error at [0-9A-F]{8}h - Uninitialized object reference by "
                       "\"DAlloc\"");
    EXPECT_REPORT_EXIT(d.PosCh('a'), 4, "Uninitialized object reference by \"zData::PosCh\"");
    EXPECT_REPORT_EXIT(live = d, 4, "Uninitialized object reference by \"DAssign\\(D,D\\)\"");
    EXPECT_REPORT_EXIT(live.Copy(0, 1, d), 4, "Uninitialized object reference by \"zData::Copy\"");
}

TEST(zData, DestructorMarksTheObjectDead)
{
    SKIP_USE_AFTER_DESTROY();
    // Placement new into raw storage lets the fields be read after the destructor has run, without
    // the memory being freed.
    alignas(zData) unsigned char raw[sizeof(zData)];
    zData* d = new (raw) zData("x");
    d->DExpand(500, 'y'); // with a heap block to release
    d->~zData();
    // Destruction sets the dead marker and clears the data pointer after releasing the heap block.
    EXPECT_EQ(d->Magic(), ZU_MAGIC_DEAD);
    EXPECT_EQ(d->Data(), nullptr);
}

TEST(zDataDeath, UseOfADestroyedObject)
{
    SKIP_USE_AFTER_DESTROY();
    alignas(zData) unsigned char raw[sizeof(zData)];
    zData* d = new (raw) zData("x");
    d->~zData();
    // Use after destruction exits with code 4 and names the operation, the destructor included.
    EXPECT_REPORT_EXIT(*d += static_cast<u8>('a'), 4,
                       "RunTime error at [0-9A-F]{8}h - Uninitialized object reference by "
                       "\"DConcat\\(\\+=byte\\)\"");
    EXPECT_REPORT_EXIT(d->DIndex(0), 4, "Uninitialized object reference by \"DIndex\"");
    EXPECT_REPORT_EXIT(d->~zData(), 4, "Uninitialized object reference by \"zData destructor\"");
    zData live("y");
    EXPECT_REPORT_EXIT(live += *d, 4, "Uninitialized object reference by \"DConcat\\(\\+=S\\)\"");
}

} // namespace
