// The two threads of the window without widgets, so they also run under
// ThreadSanitizer: the queue thread hands every command to the GUI thread in
// posting order with the fill after its take, survives an overflow while
// the GUI thread is busy, flushes the logs on a clock of the test's and
// closes them at its end; the indicator thread shows the unit's patterns as
// they change under it.
#include "handlertest.h"
#include "showmessagebox.h"
#include "tguicmdqueue.h"
#include "tguicmdtarget.h"
#include "tguihost.h"
#include "tguisyncthread.h"
#include "tkdrmaindispatcher.h"
#include "tledview.h"
#include "ttimethread.h"
#include "zucontext.h"
#include "zureport.h"
#include "zutest.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using handlertest::ProcessUntil;

std::atomic<u32> testMs{0};
u32 TestTicks()
{
    return testMs.load();
}

std::mutex shownMutex;
std::vector<std::string> shown;
void RecordBox(const zString& text)
{
    std::lock_guard<std::mutex> lock(shownMutex);
    shown.emplace_back(text.GetPtr());
}

// Records, in the GUI thread, what the queue thread hands over.
class FakeTarget final : public TGuiCmdTarget
{
public:
    void RunGuiCmd(const TGuiCmdEvent& e, const zString& unitPrefix) override
    {
        inGuiThread = inGuiThread && TGuiHost::InGuiThread();
        codes.push_back(e.code);
        texts.emplace_back(e.text.GetPtr());
        prefixes.emplace_back(unitPrefix.GetPtr());
    }
    void ShowQueueFill(u32 percent) override { fills.push_back(percent); }
    void FlushLogs() override { ++flushes; }
    void CloseLogs() override { ++closes; }

    bool inGuiThread = true;
    std::vector<u32> codes;
    std::vector<std::string> texts;
    std::vector<std::string> prefixes;
    std::vector<u32> fills;
    std::atomic<int> flushes{0};
    std::atomic<int> closes{0};
};

class ThreadHandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shown.clear();
        SetMessageBoxHandler(RecordBox);
    }
    void TearDown() override
    {
        thread.reset();
        SetMessageBoxHandler(nullptr);
        ZuSetTickSource(nullptr);
    }
    void Start(bool suspended = false)
    {
        thread = std::make_unique<TGuiSyncThread>(suspended, *queue, target);
    }
    void Post(TGuiCmdCode code, const char* text = nullptr, u32 a1 = 0)
    {
        const zString t(text ? text : "");
        queue->PostCmd(code, text ? &t : nullptr, a1);
    }
    bool Handled(size_t n)
    {
        return ProcessUntil([&] { return target.fills.size() >= n; });
    }

    TGuiHost host;
    std::unique_ptr<TGuiCmdQueue> queue = std::make_unique<TGuiCmdQueue>();
    FakeTarget target;
    std::unique_ptr<TGuiSyncThread> thread;
};

TEST_F(ThreadHandOver, FullRingInPostingOrder)
{
    const u32 n = TGuiCmdQueue::Entries - 1; // the most the ring holds
    Start(true);
    for (u32 i = 0; i < n; ++i)
        Post(i % 100 ? Gc_SlotText : Gc_LogsClosed, ("t" + std::to_string(i)).c_str(), i);
    thread->Resume();
    ASSERT_TRUE(Handled(n));
    EXPECT_TRUE(target.inGuiThread);
    EXPECT_TRUE(shown.empty());
    // Gc_LogsClosed runs no handler, yet its take shows the fill.
    ASSERT_EQ(n - (n + 99) / 100, target.codes.size());
    u32 k = 0;
    for (u32 i = 0; i < n; ++i) {
        if (i % 100) {
            ASSERT_EQ("t" + std::to_string(i), target.texts[k++]);
        }
    }
    EXPECT_EQ((n - 1) * 100 / TGuiCmdQueue::Entries, target.fills.front());
    for (u32 i = 1; i < n; ++i)
        ASSERT_LE(target.fills[i], target.fills[i - 1]);
    EXPECT_EQ(0u, target.fills.back());
    EXPECT_EQ(0u, thread->Fill());
}

TEST_F(ThreadHandOver, ErrorBoxesGetTheUnitPrefix)
{
    Start();
    Post(Gc_ConnectionText, "Connected");
    Post(Gc_ErrorBox, "Master Card bad or not ready");
    ASSERT_TRUE(Handled(2));
    EXPECT_EQ((std::vector<std::string>{"Unknown: ", "KDR1: "}), target.prefixes);
}

TEST_F(ThreadHandOver, OverflowWhileTheGuiThreadIsBusy)
{
    testMs.store(0);
    ZuSetTickSource(TestTicks); // every stamp reads 1
    Start();
    // The GUI thread serves nothing until the end: the queue thread takes
    // the first command and waits in its Synchronize.
    Post(Gc_Percent, nullptr, 1);
    while (host.Pending() == 0)
        std::this_thread::yield();

    // 4095 commands collect; the next one overflows the ring.
    const u32 waiting = TGuiCmdQueue::Entries - 1;
    for (u32 i = 0; i < waiting; ++i)
        Post(i % 2 ? Gc_Percent : Gc_OpStatus, nullptr, i);
    EXPECT_TRUE(shown.empty());
    Post(Gc_DoneSound);
    ASSERT_EQ(1u, shown.size());
    // The newest first: the sound, then the posts before it.
    std::string want =
        "GUI Command Queue overflow detected pleast PrintScreen and send to support this: "
        "00000001:00000020 ";
    for (u32 j = 1; j < TGuiCmdQueue::OverflowDumpEntries; ++j)
        want += (waiting - j) % 2 ? "00000001:0000000C " : "00000001:00000009 ";
    EXPECT_EQ(want, shown[0]);

    // What waited is gone; the queue goes on from empty.
    Post(Gc_Caption, "after");
    ASSERT_TRUE(Handled(2));
    EXPECT_EQ((std::vector<u32>{Gc_Percent, Gc_Caption}), target.codes);
}

TEST_F(ThreadHandOver, LogsFlushedEveryTwoSecondsAndClosedAtTheEnd)
{
    testMs.store(0);
    ZuSetTickSource(TestTicks); // ZuClock is 1 + ms / 10
    Start();
    Post(Gc_Percent, nullptr, 1);
    ASSERT_TRUE(Handled(1));
    EXPECT_EQ(0, target.flushes.load());

    testMs.store(1990); // ZuClock 200: due at the next wake-up, posts or not
    ASSERT_TRUE(ProcessUntil([&] { return target.flushes.load() == 1; }));
    testMs.store(2990); // 100 past the flush: none due, whatever the passes
    for (u32 i = 2; i <= 4; ++i) {
        Post(Gc_Percent, nullptr, i);
        ASSERT_TRUE(Handled(i));
    }
    EXPECT_EQ(1, target.flushes.load());
    testMs.store(3990);
    ASSERT_TRUE(ProcessUntil([&] { return target.flushes.load() == 2; }));

    EXPECT_EQ(0, target.closes.load());
    thread.reset();
    EXPECT_EQ(1, target.closes.load());
    EXPECT_EQ(2, target.flushes.load());
}

TEST_F(ThreadHandOver, UndefinedCodeIsFatal)
{
    EXPECT_TRUE(TGuiSyncThread::IsGuiCmdCode(Gc_UpgradeButton));
    EXPECT_TRUE(TGuiSyncThread::IsGuiCmdCode(Gc_DoneSound));
    for (u32 code : {13u, 27u, 33u, 255u})
        EXPECT_FALSE(TGuiSyncThread::IsGuiCmdCode(code)) << code;
    Start();
    EXPECT_REPORT_EXIT(
        {
            Post(static_cast<TGuiCmdCode>(13));
            ProcessUntil([] { return false; });
        },
        ZU_KIND_FATAL, "Undefined command received by ProcessGuiCmd: 000D");
}

// Records, in the GUI thread, the state each row was last shown in.
class LedRecorder final : public TLedView
{
public:
    void ShowLeds(const TLedChange* changes, u32 count) override
    {
        inGuiThread = inGuiThread && TGuiHost::InGuiThread();
        for (u32 i = 0; i < count; ++i)
            state[changes[i].row] = changes[i].state;
        ++calls;
    }
    bool inGuiThread = true;
    int state[kSlotRows];
    int calls = 0;
    LedRecorder()
    {
        for (int& s : state)
            s = -1;
    }
};

TEST(IndicatorThread, FollowsThePatternsAsTheyChange)
{
    TGuiHost host;
    TKdrMainDispatcher unit(nullptr);
    LedRecorder leds;
    TTimeThread thread(false, unit, leds);
    // The session identifies the unit while the thread runs.
    TPortIndicators& p = unit.PortIndicators;
    p.pattern[0][2].store(~0u);
    unit.NumSlaves.store(2);
    unit.ValidSlotMask.store(0x3);
    ASSERT_TRUE(ProcessUntil([&] { return leds.state[2] == kLedRed && leds.state[1] == 0; }));
    EXPECT_EQ(-1, leds.state[0]); // the master row is not active

    p.pattern[1][2].store(~0u);
    unit.ValidSlotMask.store(0x3 | kMasterLedBit);
    p.pattern[1][0].store(~0u);
    ASSERT_TRUE(
        ProcessUntil([&] { return leds.state[2] == kLedYellow && leds.state[0] == kLedGreen; }));
    EXPECT_TRUE(leds.inGuiThread);

    // An idle monitor calls the GUI thread no more.
    const int calls = leds.calls;
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(calls, leds.calls);
}

} // namespace
