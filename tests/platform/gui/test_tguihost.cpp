/*
 * Exercises TGuiHost, which runs work handed in from TThread workers on the GUI thread. The test's
 * own thread is that GUI thread. Each test gets a fresh host in SetUp. Workers start suspended and
 * block in Synchronize or MessageBox until the test thread serves them by pumping events with
 * ProcessUntil or by waiting with WaitFor. Pending() counts the calls still waiting, which lets a
 * test pin down the order in which workers queue up. The later tests cover destroying the host
 * under waiting callers, stopping threads mid-call, nested event loops, and message boxes answered
 * by a timer, by closing, or by the answerer seam.
 */
#include "qtestapp.h"
#include "tguihost.h"
#include "tthread.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A thread whose body the test gives; created suspended.
class TWorker final : public TThread
{
public:
    explicit TWorker(std::function<void(TWorker&)> body) : TThread(true), body_(std::move(body)) {}
    // The body captures test locals by reference, so the thread must be stopped and joined before
    // they go out of scope.
    ~TWorker() override
    {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(TWorker&)> body_;
};

class TGuiHostTest : public ::testing::Test
{
protected:
    void SetUp() override { host_ = std::make_unique<TGuiHost>(); }
    // After the host is gone, this thread must no longer count as the GUI thread.
    void TearDown() override
    {
        host_.reset();
        ASSERT_FALSE(TGuiHost::InGuiThread());
    }
    // Until a worker is blocked handing calls to the GUI thread.
    void UntilPending(size_t n)
    {
        // Polls every millisecond for up to 30 s, so a worker that never blocks fails the assert
        // instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (host_->Pending() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(host_->Pending(), n);
    }

    std::unique_ptr<TGuiHost> host_;
    // Captured when the fixture is built on the test thread, which the host treats as the GUI
    // thread.
    const std::thread::id gui_ = std::this_thread::get_id();
};

TEST_F(TGuiHostTest, SynchronizeRunsEachCallInTheGuiThreadWhileItsCallerWaits)
{
    EXPECT_TRUE(TGuiHost::InGuiThread());
    bool inline_ = false;
    EXPECT_TRUE(TGuiHost::Synchronize([&] { inline_ = true; }));
    EXPECT_TRUE(inline_); // in the GUI thread it runs at once

    constexpr int kCalls = 200;
    // Only the synchronized calls touch this vector, and they all run on the GUI thread, so it
    // needs no lock.
    std::vector<int> order; // GUI thread only
    std::atomic<int> wrongThread{0};
    std::atomic<int> notSeen{0};
    std::vector<std::unique_ptr<TWorker>> workers;
    for (int w = 0; w < 3; ++w) {
        // Each call is recorded as w * kCalls + i. For example, worker 2's call 5 is recorded as
        // 405.
        workers.push_back(std::make_unique<TWorker>([&, w](TWorker& self) {
            EXPECT_FALSE(TGuiHost::InGuiThread());
            for (int i = 0; i < kCalls; ++i) {
                int seen = -1;
                EXPECT_TRUE(self.Synchronize([&] {
                    if (std::this_thread::get_id() != gui_)
                        ++wrongThread;
                    order.push_back(w * kCalls + i);
                    seen = i;
                }));
                // seen is set only inside the call. If Synchronize returned before running it,
                // seen would still be -1.
                if (seen != i) // the call has run when Synchronize returns
                    ++notSeen;
            }
        }));
        workers.back()->Resume();
    }
    ASSERT_TRUE(ProcessUntil([&] {
        for (auto& w : workers)
            if (!w->Finished())
                return false;
        return true;
    }));
    EXPECT_EQ(wrongThread, 0);
    EXPECT_EQ(notSeen, 0);
    ASSERT_EQ(order.size(), size_t(3 * kCalls));
    int last[3] = {-1, -1, -1};
    // v / kCalls recovers the worker and v % kCalls the call index. For example, 405 is worker 2,
    // call 5. Each worker's indices must rise, while calls from different workers may interleave
    // freely.
    for (int v : order) { // each worker's calls in its order
        EXPECT_GT(v % kCalls, last[v / kCalls]);
        last[v / kCalls] = v % kCalls;
    }
}

TEST_F(TGuiHostTest, PostedCallsAndMessagesRunLaterAndInOrder)
{
    std::vector<std::string> seen;
    EXPECT_TRUE(TGuiHost::PostMessage(kWmApp + 1)); // no target when it runs: dropped
    // Draining the queue here means the dropped message never reaches the target set next.
    ASSERT_TRUE(ProcessUntil([&] { return host_->Pending() == 0; }));
    host_->SetMessageTarget([&](uint32_t m, uintptr_t w, intptr_t l) {
        EXPECT_EQ(std::this_thread::get_id(), gui_);
        seen.push_back("msg " + std::to_string(m) + " " + std::to_string(w) + " " +
                       std::to_string(l));
    });
    EXPECT_TRUE(TGuiHost::Post([&] { seen.push_back("a"); }));
    EXPECT_TRUE(TGuiHost::PostMessage(kWmApp + 100));
    EXPECT_TRUE(TGuiHost::Post([&] { seen.push_back("b"); }));
    // Unlike Synchronize, Post queues the call even on the GUI thread, so nothing has run yet.
    EXPECT_TRUE(seen.empty()); // posted, even from the GUI thread

    TWorker poster([&](TWorker&) {
        TGuiHost::PostMessage(kWmApp + 100, 1, -1);
        TGuiHost::Post([&] { seen.push_back("c"); });
    });
    poster.Resume();
    ASSERT_TRUE(poster.WaitFor());
    ASSERT_TRUE(ProcessUntil([&] { return seen.size() == 5; }));
    // 32868 is kWmApp + 100 as printed by the target, and the wParam and lParam default to 0. The
    // worker's posts follow the GUI thread's three, so posting order is delivery order across
    // threads.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "msg 32868 0 0", "b", "msg 32868 1 -1", "c"}));
}

TEST_F(TGuiHostTest, WithoutAHostNothingRunsAndCallersAreTold)
{
    host_.reset();
    bool ran = false;
    TWorker worker([&](TWorker& self) {
        EXPECT_FALSE(self.Synchronize([&] { ran = true; }));
        EXPECT_FALSE(TGuiHost::Post([&] { ran = true; }));
        EXPECT_FALSE(TGuiHost::PostMessage(kWmApp));
        // With no host, MessageBox answers kIdNone and nothing runs.
        EXPECT_EQ(TGuiHost::MessageBox(TMessageBox{"c", "t"}), kIdNone);
        EXPECT_FALSE(TGuiHost::PlaySound("/x.wav", nullptr));
    });
    worker.Resume();
    EXPECT_TRUE(worker.WaitFor()); // a plain wait
    EXPECT_FALSE(ran);
}

TEST_F(TGuiHostTest, ClosingTheHostReleasesEveryWaitingCaller)
{
    std::atomic<int> synced{-1};
    std::atomic<int> answer{-1};
    TWorker caller([&](TWorker& self) { synced = self.Synchronize([] {}) ? 1 : 0; });
    TWorker asker([&](TWorker&) {
        answer =
            TGuiHost::MessageBox(TMessageBox{"c", "t", TBoxIcon::Question, TBoxButtons::YesNo});
    });
    asker.Resume();
    // The box is shown before the caller starts, so the one pending call counted next is the
    // caller's Synchronize.
    ASSERT_TRUE(ProcessUntil([] { return VisibleBox() != nullptr; }));
    caller.Resume();
    UntilPending(1);

    // Destroying the host must release both waiters. The Synchronize call is dropped, and the open
    // box returns its default answer.
    host_.reset();
    ASSERT_TRUE(caller.WaitFor());
    ASSERT_TRUE(asker.WaitFor());
    EXPECT_EQ(synced, 0);     // dropped, not run
    EXPECT_EQ(answer, kIdNo); // the box went with its default answer
    // Flushes pending deferred deletions before checking that no box remains visible.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(VisibleBox(), nullptr);
}

TEST_F(TGuiHostTest, AThreadStoppedWhileInsideSynchronizeEnds)
{
    std::atomic<int> calls{0};
    TWorker worker([&](TWorker& self) {
        while (!self.Terminated())
            self.Synchronize([&] { ++calls; });
    });
    worker.Resume();
    UntilPending(1); // blocked in Synchronize; the GUI thread serves nothing yet

    // Nothing pumps events here, so the pending call can run only while WaitFor is in progress.
    // calls >= 1 shows that the stop did not strand the worker in Synchronize.
    worker.Terminate();
    EXPECT_TRUE(worker.WaitFor());
    EXPECT_TRUE(worker.Finished());
    EXPECT_GE(calls, 1);
}

TEST_F(TGuiHostTest, AStopFromInsideAnotherThreadsSynchronizeEnds)
{
    // b loops in Synchronize; a's Synchronize stops b from the GUI thread; the
    // test's wait for a nests both waits.
    std::atomic<int> bCalls{0};
    TWorker b([&](TWorker& self) {
        while (!self.Terminated())
            self.Synchronize([&] { ++bCalls; });
    });
    std::atomic<int> stopped{-1};
    TWorker a([&](TWorker& self) {
        self.Synchronize([&] {
            b.Terminate();
            stopped = b.WaitFor() && b.Finished() ? 1 : 0;
        });
    });
    b.Resume();
    UntilPending(1);
    a.Resume();
    UntilPending(2);

    // Serving a's call runs b.WaitFor on the GUI thread while that thread is already inside
    // a.WaitFor, so the two waits nest.
    EXPECT_TRUE(a.WaitFor());
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(a.Finished());
    EXPECT_GE(bCalls, 1);
}

TEST_F(TGuiHostTest, AWaitThatCouldNeverEndIsRefused)
{
    std::atomic<int> refused{-1};
    TWorker* self = nullptr;
    TWorker worker(
        [&](TWorker& me) { me.Synchronize([&] { refused = self->WaitFor() ? 0 : 1; }); });
    // Set before Resume so the body never sees null.
    self = &worker;
    worker.Resume();
    ASSERT_TRUE(worker.WaitFor());
    EXPECT_EQ(refused, 1);
}

TEST_F(TGuiHostTest, CallsQueuedBehindANestedEventLoopRunInsideIt)
{
    // A call that runs a modal loop (a dialog) does not hold up the others.
    std::atomic<bool> otherRan{false};
    TWorker other([&](TWorker& self) { self.Synchronize([&] { otherRan = true; }); });
    std::atomic<bool> loopSawIt{false};
    TWorker modal([&](TWorker& self) {
        self.Synchronize([&] {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (otherRan) {
                    loopSawIt = true;
                    loop.quit();
                }
            });
            poll.start(1);
            // Started from inside the call, so other's request arrives while the nested loop is
            // running and can only be served there.
            other.Resume();
            loop.exec();
        });
    });
    modal.Resume();
    ASSERT_TRUE(ProcessUntil([&] { return modal.Finished(); }));
    EXPECT_TRUE(loopSawIt);
}

TEST_F(TGuiHostTest, CallsAlreadyQueuedBehindANestedEventLoopRunInsideIt)
{
    // Both calls wait before the GUI thread serves: the first one's loop
    // needs the second to run. The loop gives up after a while, so a lost
    // wake-up fails rather than hangs.
    std::atomic<bool> otherRan{false};
    std::atomic<bool> loopSawIt{false};
    TWorker modal([&](TWorker& self) {
        self.Synchronize([&] {
            QEventLoop loop;
            QTimer poll;
            // The 10 s deadline quits the loop even if other's call never runs, and the check
            // below then fails.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                loopSawIt = otherRan.load();
                if (loopSawIt || std::chrono::steady_clock::now() > deadline)
                    loop.quit();
            });
            poll.start(1);
            loop.exec();
        });
    });
    TWorker other([&](TWorker& self) { self.Synchronize([&] { otherRan = true; }); });
    modal.Resume();
    // Waiting for one pending call, then two, fixes the queue order so modal's call is served
    // before other's.
    UntilPending(1);
    other.Resume();
    UntilPending(2);
    ASSERT_TRUE(ProcessUntil([&] { return modal.Finished() && other.Finished(); }));
    EXPECT_TRUE(loopSawIt);
}

TEST_F(TGuiHostTest, CallsThatKeepComingLeaveTheGuiItsEvents)
{
    // Each call queues the next, so one always waits; a timer of the GUI
    // thread still fires, and ends the chain. The chain gives up by itself
    // after a while, so a starved timer fails rather than hangs.
    bool stop = false;
    bool gaveUp = false;
    int calls = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each run posts the next one while stop is false, so a call is always waiting. The chain
    // stops itself after the deadline and records gaveUp.
    std::function<void()> next = [&] {
        ++calls;
        if (std::chrono::steady_clock::now() > deadline)
            gaveUp = true;
        else if (!stop)
            TGuiHost::Post(next);
    };
    int callsWhenFired = -1;
    QTimer::singleShot(1, [&] {
        callsWhenFired = calls;
        stop = true;
    });
    TGuiHost::Post(next);
    // Waits for the timer to have fired and for the last posted call to have run.
    ASSERT_TRUE(ProcessUntil([&] { return stop && host_->Pending() == 0; }));
    EXPECT_FALSE(gaveUp);
    EXPECT_GE(callsWhenFired, 1);
}

TEST_F(TGuiHostTest, ABoxFromAWorkerWaitsForTheOperatorWhileTheGuiGoesOn)
{
    std::atomic<int> answer{-1};
    TWorker asker([&](TWorker&) {
        answer = TGuiHost::MessageBox(TMessageBox{"KDR Manager V1.21", "<b>unit</b> & text",
                                                  TBoxIcon::Question, TBoxButtons::YesNo});
    });
    asker.Resume();
    ASSERT_TRUE(ProcessUntil([] { return VisibleBox() != nullptr; }));
    QMessageBox* box = VisibleBox();
    EXPECT_EQ(box->windowTitle(), "KDR Manager V1.21");
    EXPECT_EQ(box->text(), "<b>unit</b> & text");
    // The text is shown as plain text, so the markup and '&' appear literally.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);

    // Another thread's calls are served meanwhile.
    std::atomic<bool> served{false};
    TWorker other([&](TWorker& self) { self.Synchronize([&] { served = true; }); });
    other.Resume();
    ASSERT_TRUE(ProcessUntil([&] { return served.load(); }));
    // The asker stays blocked on the box while another thread's call is served.
    EXPECT_EQ(answer, -1);

    box->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(ProcessUntil([&] { return answer != -1; }));
    EXPECT_EQ(answer, kIdYes);

    // Closed without a button: the default answer.
    answer = -1;
    TWorker second([&](TWorker&) {
        answer =
            TGuiHost::MessageBox(TMessageBox{"c", "t", TBoxIcon::Question, TBoxButtons::YesNo});
    });
    second.Resume();
    ASSERT_TRUE(ProcessUntil([] { return VisibleBox() != nullptr; }));
    // Closing without a button gives the default answer, which is kIdNo for Yes/No.
    VisibleBox()->close();
    ASSERT_TRUE(ProcessUntil([&] { return answer != -1; }));
    EXPECT_EQ(answer, kIdNo);
}

TEST_F(TGuiHostTest, ABoxInTheGuiThreadKeepsServingTheQueue)
{
    std::atomic<bool> served{false};
    TWorker other([&](TWorker& self) { self.Synchronize([&] { served = true; }); });
    QTimer answerer;
    // Clicks Ok only once other's call has run, so an answer of kIdOk proves the queue was served
    // while the box blocked the GUI thread.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (QMessageBox* box = VisibleBox(); box && served)
            box->button(QMessageBox::Ok)->click();
    });
    answerer.start(1);
    other.Resume();
    EXPECT_EQ(TGuiHost::MessageBox(TMessageBox{"c", "t"}), kIdOk);
    EXPECT_TRUE(served);
}

TEST_F(TGuiHostTest, TheAnswererSeamTakesTheOperatorsPlace)
{
    std::vector<TMessageBox> asked; // GUI thread only
    // The answerer replaces the operator on the GUI thread, so no box is ever shown.
    host_->SetBoxAnswerer([&](const TMessageBox& box) {
        EXPECT_EQ(std::this_thread::get_id(), gui_);
        asked.push_back(box);
        return kIdNo;
    });
    std::atomic<int> answer{-1};
    TWorker asker([&](TWorker&) {
        answer = TGuiHost::MessageBox(
            TMessageBox{"cap", "question?", TBoxIcon::Question, TBoxButtons::YesNo});
    });
    asker.Resume();
    ASSERT_TRUE(ProcessUntil([&] { return answer != -1; }));
    EXPECT_EQ(answer, kIdNo);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "question?");
    EXPECT_EQ(asked[0].buttons, TBoxButtons::YesNo);
    EXPECT_EQ(VisibleBox(), nullptr);
}

TEST_F(TGuiHostTest, AThreadStoppedWhileItsBoxIsOpenEndsOnceAnswered)
{
    std::atomic<int> answer{-1};
    TWorker asker([&](TWorker&) { answer = TGuiHost::MessageBox(TMessageBox{"c", "link error"}); });
    asker.Resume();
    ASSERT_TRUE(ProcessUntil([] { return VisibleBox() != nullptr; }));
    QTimer operatorClick;
    QObject::connect(&operatorClick, &QTimer::timeout, [] {
        if (QMessageBox* box = VisibleBox())
            box->button(QMessageBox::Ok)->click();
    });
    // Clicks Ok every 20 ms from the GUI thread while the test waits below.
    operatorClick.start(20);
    // The stop does not close the box. WaitFor returns only after the click answers it, and the
    // answer is still delivered.
    asker.Terminate();
    EXPECT_TRUE(asker.WaitFor());
    EXPECT_EQ(answer, kIdOk);
}

} // namespace
