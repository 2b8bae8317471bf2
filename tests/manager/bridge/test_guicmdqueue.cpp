/*
 * Checks TGuiCmdQueue: taken entries are copies of what was posted, a full ring is emptied,
 * counted and reported in one message box, a post wakes Wait, concurrent posters keep their own
 * order, and an oversized block ends the process. RecordBox, installed through
 * SetMessageBoxHandler, captures the boxes so tests can count and read the reports. Each test uses
 * its own queue in q, except the one on the process-wide GuiCmdQueue, which drains it first.
 */
#include "showmessagebox.h"
#include "tguicmdqueue.h"
#include "zutest.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Guards boxes, since the contention test posts from several threads at once.
std::mutex boxMutex;
std::vector<zString> boxes;
void RecordBox(const zString& text)
{
    std::lock_guard<std::mutex> lock(boxMutex);
    boxes.push_back(text);
}

class GuiCmdQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before the handler is installed so each test counts only its own boxes.
        boxes.clear();
        SetMessageBoxHandler(RecordBox);
    }
    void TearDown() override { SetMessageBoxHandler(nullptr); }
    // Posts with no text and no block; only the first two of the six arguments are set.
    void Post(TGuiCmdQueue& q, TGuiCmdCode code, u32 a1, u32 a2 = 0)
    {
        const u32 args[6] = {a1, a2, 0, 0, 0, 0};
        q.Post(code, nullptr, args, nullptr, 0);
    }
    std::unique_ptr<TGuiCmdQueue> q = std::make_unique<TGuiCmdQueue>();
};

TEST_F(GuiCmdQueueTest, EntriesAreCopiesOfWhatWasPosted)
{
    zString text("first text");
    // Values 1000+i stand apart from the 0xDEADBEEF written over the block after posting.
    u32 block[GC_ID_BLOCK_WORDS];
    for (u32 i = 0; i < GC_ID_BLOCK_WORDS; ++i)
        block[i] = 1000 + i;
    const u32 args[6] = {1, 2, 3, 4, 5, 6};
    q->Post(Gc_OpStatus, &text, args, nullptr, 0);
    const u32 none[6] = {};
    q->Post(Gc_DeviceInfo, nullptr, none, block, GC_ID_BLOCK_WORDS);
    // The poster reuses its text and block at once.
    text = "changed";
    for (u32& w : block)
        w = 0xDEADBEEF;

    TGuiCmdEvent e;
    ASSERT_TRUE(q->Take(e));
    EXPECT_EQ(Gc_OpStatus, e.code);
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(i + 1, e.args[i]);
    EXPECT_TRUE(e.text == "first text");
    EXPECT_EQ(0u, e.blockWords);
    EXPECT_GE(e.time, 1u);

    ASSERT_TRUE(q->Take(e));
    EXPECT_EQ(Gc_DeviceInfo, e.code);
    // e still held the first entry's text, so an empty text shows that Take replaces it.
    EXPECT_EQ(0u, e.text.GetLen()); // the previous entry's text does not linger
    ASSERT_EQ(GC_ID_BLOCK_WORDS, e.blockWords);
    for (u32 i = 0; i < GC_ID_BLOCK_WORDS; ++i)
        EXPECT_EQ(1000 + i, e.block[i]);
    EXPECT_FALSE(q->Take(e));
}

TEST_F(GuiCmdQueueTest, ProcessWideQueueCopiesTheConfigurationBlock)
{
    u32 config[GC_CONFIG_BLOCK_WORDS];
    for (u32 i = 0; i < GC_CONFIG_BLOCK_WORDS; ++i)
        config[i] = i * 7;
    // Drain what other tests may have left in the process's queue.
    TGuiCmdEvent e;
    while (GuiCmdQueue.Take(e)) {
    }
    // config[i] is i*7, so the copy must read 0 at word 0 and 140 at word 20, even after config[0]
    // becomes 99.
    PostGuiCmdBlock(Gc_Configuration, config, GC_CONFIG_BLOCK_WORDS);
    PostGuiCmd(Gc_LogText, zString("I line"), 4);
    config[0] = 99;
    ASSERT_TRUE(GuiCmdQueue.Take(e));
    EXPECT_EQ(Gc_Configuration, e.code);
    ASSERT_EQ(GC_CONFIG_BLOCK_WORDS, e.blockWords);
    EXPECT_EQ(0u, e.block[0]);
    EXPECT_EQ(140u, e.block[20]);
    ASSERT_TRUE(GuiCmdQueue.Take(e));
    EXPECT_EQ(Gc_LogText, e.code);
    EXPECT_EQ(4u, e.args[0]);
    EXPECT_TRUE(e.text == "I line");
}

TEST_F(GuiCmdQueueTest, FullRingOverflowsEmptyCountedAndReported)
{
    for (u32 i = 0; i < TGuiCmdQueue::Entries - 1; ++i)
        Post(*q, Gc_Percent, i);
    EXPECT_TRUE(boxes.empty());
    TGuiCmdEvent e;
    ASSERT_TRUE(q->Take(e));
    // 4095 posted and one taken leaves 4094 of 4096 waiting, which the integer percentage makes
    // 99.
    EXPECT_EQ(4094u * 100 / 4096, q->Fill());
    Post(*q, Gc_Percent, 4095); // 4095 waiting again
    EXPECT_EQ(0u, q->Lost());

    Post(*q, Gc_DoneSound, 0); // the 4096th waiting entry
    // The post that would fill the ring drops every waiting entry, 4095 plus the new one, so Lost
    // is 4096 and nothing is left to take.
    EXPECT_EQ(TGuiCmdQueue::Entries, q->Lost());
    EXPECT_EQ(1u, q->Overflows());
    EXPECT_FALSE(q->Take(e));
    ASSERT_EQ(1u, boxes.size());
    const zString& box = boxes[0];
    const char* prefix =
        "GUI Command Queue overflow detected pleast PrintScreen and send to support this: ";
    ASSERT_EQ(0u, box.Pos(prefix));
    // 1024 items of "%08X:%08X ", the newest (the code 32 just posted) first,
    // then the Gc_Percent entries.
    const u32 start = static_cast<u32>(strlen(prefix));
    // Each "%08X:%08X " item is 18 characters, and 1024 of the 4096 lost entries are listed.
    EXPECT_EQ(start + 1024u * 18, box.GetLen());
    // The second field holds the code: 0x20 for the newest, Gc_DoneSound, then 0x0C for the
    // Gc_Percent entries.
    EXPECT_TRUE(box.Copy(start + 9, 9) == "00000020 ");
    EXPECT_TRUE(box.Copy(start + 18 + 9, 9) == "0000000C ");

    // The queue goes on from empty.
    Post(*q, Gc_Percent, 7);
    ASSERT_TRUE(q->Take(e));
    EXPECT_EQ(7u, e.args[0]);
}

TEST_F(GuiCmdQueueTest, PostWakesTheTakerAndAnEarlyPostIsKept)
{
    Post(*q, Gc_Percent, 1);
    // A wake from a post with no waiter is kept once: the first Wait(0) sees it, the second finds
    // none.
    EXPECT_TRUE(q->Wait(0)); // posted while nobody waited
    EXPECT_FALSE(q->Wait(0));
    std::atomic<bool> woke{false};
    // Whether the Post lands before or after the thread enters Wait, the kept wake makes woke true
    // within the 10000 ms.
    std::thread taker([&] { woke = q->Wait(10000); });
    Post(*q, Gc_Percent, 2);
    taker.join();
    EXPECT_TRUE(woke);
}

// Several posters against one taker: each poster's commands arrive whole and
// in its own order, and whatever an overflow took is counted.
TEST_F(GuiCmdQueueTest, PostersUnderContentionLoseNothingSilently)
{
    // 4 posters times 25000 gives 100000 commands; the args carry poster, index and their XOR as a
    // check, and the text follows the index's parity.
    constexpr u32 posters = 4, each = 25000;
    std::vector<std::thread> threads;
    std::atomic<u32> done{0};
    for (u32 p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            zString text;
            for (u32 i = 0; i < each; ++i) {
                text = (i & 1) ? "odd" : "even";
                const u32 args[6] = {p, i, p ^ i, 0, 0, 0};
                q->Post(Gc_SlotText, &text, args, nullptr, 0);
            }
            ++done;
        });
    u32 next[posters] = {};
    u64 taken = 0, wrong = 0;
    TGuiCmdEvent e;
    for (;;) {
        // Read before draining: once it is true, the drain that follows sees every command that
        // was posted, so none is left behind.
        bool finished = done == posters;
        while (q->Take(e)) {
            ++taken;
            const u32 p = e.args[0], i = e.args[1];
            // An index below the expected one means a reordered or repeated command; gaps are
            // allowed, since an overflow may drop entries.
            if (p >= posters || i < next[p] || e.args[2] != (p ^ i) ||
                !(e.text == ((i & 1) ? "odd" : "even"))) {
                ++wrong;
                continue;
            }
            next[p] = i + 1;
        }
        if (finished)
            break;
        q->Wait(TGuiCmdQueue::WakePeriodMs);
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0u, wrong);
    // Every command was either taken or counted lost by an overflow, and each overflow gave one
    // box.
    EXPECT_EQ(u64{posters} * each, taken + q->Lost());
    EXPECT_EQ(q->Overflows(), boxes.size());
}

TEST_F(GuiCmdQueueTest, OversizedBlockIsAnInternalError)
{
    u32 block[GC_BLOCK_WORDS + 1] = {};
    const u32 args[6] = {};
    // Expects Post to report the error and end with exit code 3.
    EXPECT_REPORT_EXIT(q->Post(Gc_DeviceInfo, nullptr, args, block, GC_BLOCK_WORDS + 1), 3,
                       "Too big GUI command block");
}

} // namespace
