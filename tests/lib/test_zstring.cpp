/*
 * Tests zString against its public operations and its failure reports. The areas covered are the
 * string tag, the scratch byte at the length, recounting after direct writes, search and
 * comparison, growth between the inline store and a heap store, operands that point into the
 * string's own store, chain release, and the validity word checks. Each failure must end the run
 * with exit code 4 and a report that names the operation. The helpers copy by length, so embedded
 * zeros stay visible in the comparisons.
 */
#include "zstring.h"

#include "zuheap.h"
#include "zutest.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{

// Copies GetLen bytes rather than stopping at the first zero, so embedded zeros and the bytes
// after them take part in the comparison.
std::string Std(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

zString Repeat(char c, u32 count)
{
    zString s;
    // DExpand fills count copies of c and sets the length to count, which the sums below rely on:
    // 127 'l' plus "x" gives length 128.
    s.DExpand(count, static_cast<u8>(c));
    return s;
}

TEST(zString, ConstructorsSetTheStringTag)
{
    zString empty;
    EXPECT_EQ(empty.GetLen(), 0u);
    EXPECT_STREQ(empty.GetPtr(), "");
    // A fresh string starts with no link, which is the field zFreeStrChain follows.
    EXPECT_EQ(empty.link, nullptr);

    // The char constructor keeps even a zero byte, giving length 1.
    zString zero('\0');
    EXPECT_EQ(zero.GetLen(), 1u);
    EXPECT_EQ(zString('q'), "q");

    zData bytes("raw");
    zString fromData(bytes);
    EXPECT_EQ(fromData, "raw");
    EXPECT_EQ(zIsString(&fromData), 1u);
    EXPECT_EQ(zIsString(&bytes), 0u);
    EXPECT_EQ(zIsString(nullptr), 0u);

    // A zData copy of a string is plain data again.
    zString text("abc");
    // Copying into a zData drops the string tag, while zString copies and Copy results keep it;
    // Copy(1, 5) on "abc" is clipped to the two bytes that are left.
    zData plain(text);
    EXPECT_EQ(plain.Tag(), ZDATA_TAG);
    EXPECT_EQ(zIsString(&plain), 0u);
    zString copy(text);
    EXPECT_EQ(copy.Tag(), ZSTRING_TAG);
    EXPECT_EQ(copy, "abc");
    EXPECT_EQ(text.Copy(1, 5).Tag(), ZSTRING_TAG);
    EXPECT_EQ(text.Copy(1, 5), "bc");
}

TEST(zStringDeath, NullOperands)
{
    zString s("abc");
    const char* none = nullptr;
    // Each null operand ends the run with code 4 and a report that names the operation and the
    // current text; the constructor has no text yet, so the report shows "".
    EXPECT_REPORT_EXIT(zString{none}, 4,
                       "RunTime error at [0-9A-F]{8}h - NULL or zero usage in the zString = "
                       "\"\" in the operation: Constructor");
    EXPECT_REPORT_EXIT(s = none, 4, "zString = \"abc\" in the operation: Assignment");
    EXPECT_REPORT_EXIT(s + none, 4, "zString = \"abc\" in the operation: Addition past");
    EXPECT_REPORT_EXIT(none + s, 4, "zString = \"abc\" in the operation: Addition before");
    EXPECT_REPORT_EXIT(s += none, 4, "zString = \"abc\" in the operation: Append");
    EXPECT_REPORT_EXIT((void)(s == none), 4, "zString = \"abc\" in the operation: Comparasion ==");
    EXPECT_REPORT_EXIT((void)(s != none), 4, "zString = \"abc\" in the operation: Comparasion !=");
}

TEST(zString, IndexAtTheLengthIsAScratchZero)
{
    zString s("abc");
    s[1] = 'B';
    // SIndex accepts an index equal to the length and returns a scratch byte holding zero; writing
    // to it changes neither the text nor its terminator.
    char* scratch = s.SIndex(3);
    EXPECT_EQ(*scratch, 0);
    *scratch = 'z';
    EXPECT_EQ(s, "aBc");
    EXPECT_EQ(s.GetPtr()[3], 0);
    EXPECT_EQ(s[3], 0);
}

TEST(zStringDeath, IndexPastTheLength)
{
    zString s("abc");
    // One past the length is out of range, and the report gives both the index and the length.
    EXPECT_REPORT_EXIT(s.SIndex(4), 4,
                       "RunTime error at [0-9A-F]{8}h - zString \"abc\" index error: Index=4\\., "
                       "DataLength=3\\.");
}

TEST(zString, SyncLenAfterADirectFill)
{
    zString s;
    s.DExpand(1024, ' ');
    // Writing straight into the store leaves the length stale; SSyncLen recounts it up to the
    // first zero, here 5.
    strcpy(s.GetPtr(), "hello");
    s.SSyncLen();
    EXPECT_EQ(s.GetLen(), 5u);
    EXPECT_EQ(s, "hello");

    // Filling exactly the capacity is still within the store.
    zString full;
    full.DExpand(128, ' ');
    // All 128 bytes are filled, but the terminator after them is untouched, so the recount stops
    // at 128.
    memset(full.GetPtr(), 'f', 128);
    full.SSyncLen();
    EXPECT_EQ(full.GetLen(), 128u);
}

TEST(zStringDeath, SyncLenPastTheCapacity)
{
    zString s;
    s.DExpand(128, 'a');
    s.GetPtr()[128] = 'b'; // over the terminator
    EXPECT_REPORT_EXIT(s.SSyncLen(), 4,
                       "RunTime error at [0-9A-F]{8}h - zString allocated area was exceeded");
}

TEST(zString, PosAndBackCh)
{
    const zString s("abcdcd");
    struct Row {
        const char* substring;
        u32 expected;
    };
    // Pos gives 0xFFFFFFFF when the substring is absent or longer than the text, and 0 for an
    // empty substring.
    const Row pos[] = {
        {"cd", 2}, {"zz", 0xFFFFFFFFu}, {"", 0}, {"abcdcd", 0}, {"abcdcdx", 0xFFFFFFFFu}};
    for (const Row& r : pos)
        EXPECT_EQ(s.Pos(r.substring), r.expected) << r.substring;
    EXPECT_EQ(s.Pos(zString("dc")), 3u);

    EXPECT_EQ(s.BackCh('c'), 4u);
    EXPECT_EQ(s.BackCh('a'), 0u);
    EXPECT_EQ(s.BackCh('z'), 0xFFFFFFFFu);
    // Searching for zero finds the terminator, so the result equals the length, 6.
    EXPECT_EQ(s.BackCh('\0'), 6u);

    // Both work on the zero-terminated text, not on bytes behind a zero.
    zString embedded("ab");
    embedded += '\0';
    embedded += "cd";
    EXPECT_EQ(embedded.GetLen(), 5u);
    // The zero at offset 2 ends the searched text, so "cd" after it is not found and BackCh('\0')
    // stops at 2.
    EXPECT_EQ(embedded.Pos("cd"), 0xFFFFFFFFu);
    EXPECT_EQ(embedded.BackCh('c'), 0xFFFFFFFFu);
    EXPECT_EQ(embedded.BackCh('\0'), 2u);
}

TEST(zString, Comparisons)
{
    zString s("abc");
    EXPECT_TRUE(s == "abc");
    EXPECT_FALSE(s == "ab");
    EXPECT_FALSE(s == "abcd");
    EXPECT_TRUE(s != "abd");
    EXPECT_TRUE(zString() == "");
    EXPECT_TRUE(s == zString("abc"));
    EXPECT_TRUE(s != zString("abC"));

    // Equality with a text is over the full length: a zero inside differs.
    zString embedded("abc");
    embedded += '\0';
    EXPECT_TRUE(embedded != "abc");
}

TEST(zString, SumsStayInlineAt128AndMoveToTheHeapAt129)
{
    zString left = Repeat('l', 127);
    // 127 + 1 = 128 still fits inline; one more byte, 129, moves to a heap store of capacity 256
    // that is zero-terminated at offset 129.
    zString at128 = left + "x";
    EXPECT_EQ(at128.GetLen(), 128u);
    EXPECT_TRUE(at128.IsInline());
    EXPECT_EQ(at128.GetPtr()[127], 'x');

    zString at129 = at128 + "y";
    EXPECT_EQ(at129.GetLen(), 129u);
    EXPECT_FALSE(at129.IsInline());
    EXPECT_EQ(at129.Capacity(), 256u);
    EXPECT_EQ(at129.GetPtr()[129], 0);

    // Prefixing a text gives the same layout from the front: "<" plus 127 bytes is 128 and stays
    // inline.
    zString before = "<" + left;
    EXPECT_EQ(before.GetLen(), 128u);
    EXPECT_TRUE(before.IsInline());
    EXPECT_EQ(before.GetPtr()[0], '<');
    EXPECT_EQ(Std("<<" + left), "<<" + std::string(127, 'l'));

    zString twice = left + left;
    EXPECT_EQ(twice.Capacity(), 256u);
    EXPECT_EQ(Std(twice), std::string(254, 'l'));
    EXPECT_EQ(Std(zString("ab") + zString("cd")), "abcd");
    EXPECT_EQ(Std(zString() + ""), "");
}

TEST(zString, AssignTextKeepsHeapForHalfTheLengthAndGivesItUpBelow)
{
    zString s = Repeat('s', 300);
    // Ten characters send the 300-byte heap string back to the inline store.
    s = "0123456789";
    EXPECT_TRUE(s.IsInline());
    EXPECT_EQ(s, "0123456789");

    zString t = Repeat('t', 300);
    const char* store = t.GetPtr();
    std::string text(200, 'n');
    // 200 characters keep the existing heap store: the pointer is unchanged and the capacity stays
    // 384.
    t = text.c_str();
    EXPECT_EQ(t.Capacity(), 384u);
    EXPECT_EQ(t.GetPtr(), store);
    EXPECT_EQ(Std(t), text);

    zString u("ab");
    // 600 characters need a new heap store, sized 640 here.
    u = std::string(600, 'g').c_str();
    EXPECT_EQ(u.Capacity(), 640u);
    EXPECT_EQ(u.GetLen(), 600u);
}

TEST(zString, OperandsInsideTheStringsOwnStore)
{
    zString tail("abcdef");
    // The source text lies inside the very store being replaced, yet the result holds the whole
    // tail "cdef".
    tail = tail.GetPtr() + 2;
    EXPECT_EQ(tail, "cdef");

    // The store shrinks back inline while the text is read from it.
    zString shrink = Repeat('-', 295) + "tail!";
    // The last five bytes of a 300-byte heap text are the source while the store drops back
    // inline, and they arrive intact.
    shrink = shrink.GetPtr() + 295;
    EXPECT_TRUE(shrink.IsInline());
    EXPECT_EQ(shrink, "tail!");

    zString doubled = Repeat('d', 99) + "E";
    // Appending the string's own text doubles 100 bytes to 200; the source is read completely even
    // though the store grows to capacity 256.
    doubled += doubled.GetPtr();
    EXPECT_EQ(doubled.GetLen(), 200u);
    EXPECT_EQ(doubled.Capacity(), 256u);
    EXPECT_EQ(Std(doubled), std::string(99, 'd') + "E" + std::string(99, 'd') + "E");

    zString self = Repeat('x', 100);
    self += self;
    EXPECT_EQ(Std(self), std::string(200, 'x'));

    zString same("same");
    same = same;
    EXPECT_EQ(same, "same");
}

TEST(zString, AppendsGrowWithTheContents)
{
    zString s;
    // Appends of single characters grow past the inline limit: 129 of them give capacity 256, and
    // later appends keep the terminator at the new length, 140.
    for (u32 i = 0; i < 129; i++)
        s += 'c';
    EXPECT_EQ(s.Capacity(), 256u);
    s += "0123456789";
    s += zString("!");
    EXPECT_EQ(s.GetLen(), 140u);
    EXPECT_EQ(Std(s), std::string(129, 'c') + "0123456789!");
    EXPECT_EQ(s.GetPtr()[140], 0);
}

// Holds the ids of destroyed Nodes in the order their destructors ran; destroyedCount indexes it
// and is reset before use.
int destroyedOrder[4];
int destroyedCount;

// Adds an id to zString so that the order of the chain release can be seen through the destructor.
struct Node : zString {
    int id;
    Node(int i) : zString("node"), id(i) {}
    ~Node() { destroyedOrder[destroyedCount++] = id; }
};

TEST(zString, FreeStrChainDeletesInListOrder)
{
    zString* head = nullptr;
    // An empty chain and a null head address are both accepted and leave everything as it was.
    zFreeStrChain(&head);
    EXPECT_EQ(head, nullptr);
    zFreeStrChain(nullptr);

    destroyedCount = 0;
    // The nodes are built in ZuNew memory because zFreeStrChain releases each element itself; the
    // list runs a, b, c along link.
    Node* a = new (ZuNew(sizeof(Node))) Node(1);
    Node* b = new (ZuNew(sizeof(Node))) Node(2);
    Node* c = new (ZuNew(sizeof(Node))) Node(3);
    a->link = b;
    b->link = c;
    head = a;
    // The elements are destroyed from the head along link, and the head is cleared afterwards.
    zFreeStrChain(&head);
    EXPECT_EQ(head, nullptr);
    ASSERT_EQ(destroyedCount, 3);
    EXPECT_EQ(destroyedOrder[0], 1);
    EXPECT_EQ(destroyedOrder[1], 2);
    EXPECT_EQ(destroyedOrder[2], 3);
}

// See the zData tests: calls on a destroyed object run in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_USE_AFTER_DESTROY() GTEST_SKIP() << "use after destruction under the sanitizers"
#else
// Without the address sanitizer the macro does nothing and the test goes on.
#define SKIP_USE_AFTER_DESTROY() (void)0
#endif

// A live string whose zData word is wrong, as after the shared destructor.
struct Corrupted : zString {
    // Marking the validity word dead makes every checked operation report; the destructor sets it
    // back so that destroying the object passes its own check.
    Corrupted() : zString("bad") { magic_ = ZU_MAGIC_DEAD; }
    ~Corrupted() { magic_ = ZU_MAGIC_ALIVE; }
};

TEST(zStringDeath, WrongValidityWordNamesTheOperation)
{
    Corrupted s;
    // Each report names the operation that ran the check, here the char append.
    EXPECT_REPORT_EXIT(s += 'c', 4,
                       "RunTime error at [0-9A-F]{8}h - Uninitialized object reference by "
                       "\"SConcat\\(\\+=char\\)\"");
    EXPECT_REPORT_EXIT(s.SIndex(0), 4, "Uninitialized object reference by \"SIndex\"");
    EXPECT_REPORT_EXIT(s.Pos("a"), 4, "Uninitialized object reference by \"zString::Pos\"");
}

TEST(zStringDeath, UseOfADestroyedString)
{
    SKIP_USE_AFTER_DESTROY();
    // Raw storage keeps the bytes readable after the explicit destructor, which leaves the
    // validity word marked as destroyed.
    alignas(zString) unsigned char raw[sizeof(zString)];
    zString* s = new (raw) zString("x");
    s->~zString();
    EXPECT_REPORT_EXIT(*s += "y", 4,
                       "RunTime error at [0-9A-F]{8}h - Uninitialized object reference by "
                       "\"SConcat\\(\\+=char\\*\\)\"");
    EXPECT_REPORT_EXIT(*s + "y", 4, "Uninitialized object reference by \"SConcat\\(S,char\\*\\)\"");
    zString live("y");
    // A destroyed right operand is caught too, both by the sum and by assignment.
    EXPECT_REPORT_EXIT(live + *s, 4, "Uninitialized object reference by \"SConcat\\(s,S\\)\"");
    EXPECT_REPORT_EXIT(live = *s, 4, "Uninitialized object reference by \"DAssign\\(D,D\\)\"");
}

} // namespace
