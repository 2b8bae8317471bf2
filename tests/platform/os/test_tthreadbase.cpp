/*
 * Tests TThreadBase through TCounter, whose Execute counts passes until Terminated returns true
 * and then hands the count back with SetReturnValue. Atomic fields let the test thread watch
 * progress. The cases cover suspended creation and Resume, WaitFor with and without a timeout,
 * threads that never start, deleting a running thread, and stack-size and priority requests.
 */
#include "tthreadbase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <pthread.h>
#include <thread>

namespace
{

// Counts its passes until terminated, then returns the count.
class TCounter final : public TThreadBase
{
public:
    explicit TCounter(bool suspended, size_t stack = 0) : TThreadBase(suspended, stack)
    {
        // Called as the last step of construction, after the atomic members exist.
        AfterConstruction();
    }
    // Terminate then WaitFor, so Execute has returned before the members it uses are destroyed.
    ~TCounter() override
    {
        Terminate();
        WaitFor();
    }
    std::atomic<uint32_t> passes{0};
    std::atomic<bool> entered{false};
    std::atomic<size_t> stackSize{0};

protected:
    void Execute() override
    {
        // pthread_getattr_np reads the stack size the running thread actually received.
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            size_t size = 0;
            pthread_attr_getstacksize(&attr, &size);
            stackSize = size;
            pthread_attr_destroy(&attr);
        }
        entered = true;
        while (!Terminated()) {
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        SetReturnValue(passes);
    }
};

// Polls for up to about five seconds and returns either way; callers check the flag themselves.
void WaitUntil(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 5000 && !flag; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(TThreadBase, SuspendedRunsOnlyAfterResume)
{
    TCounter t(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(t.entered);
    EXPECT_FALSE(t.Started());
    ASSERT_TRUE(t.Resume());
    // Calling Resume on a running thread returns true and leaves it running.
    EXPECT_TRUE(t.Resume()); // a running thread is left alone
    WaitUntil(t.entered);
    EXPECT_TRUE(t.entered);
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    uint32_t rc = t.WaitFor();
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(t.passes.load(), rc);
    EXPECT_EQ(rc, t.WaitFor()); // a second wait gives the same value
}

TEST(TThreadBase, RunningStartsAtOnceAndTimedWaitSeesTheEnd)
{
    TCounter t(false);
    WaitUntil(t.entered);
    EXPECT_TRUE(t.entered);
    uint32_t rc = 12345;
    // A 20 ms wait on a running thread times out, returns false and leaves rc untouched.
    EXPECT_FALSE(t.WaitFor(20, &rc));
    EXPECT_EQ(12345u, rc);
    t.Terminate();
    EXPECT_TRUE(t.WaitFor(5000, &rc));
    EXPECT_EQ(t.passes.load(), rc);
}

TEST(TThreadBase, NeverStartedNeverRunsAndWaitReturnsAtOnce)
{
    auto* t = new TCounter(true);
    uint32_t rc = 7;
    // A thread that never started can be waited on: the wait succeeds at once and the return value
    // is 0.
    EXPECT_TRUE(t->WaitFor(0, &rc));
    EXPECT_EQ(0u, rc);
    EXPECT_EQ(0u, t->WaitFor());
    EXPECT_FALSE(t->entered);
    delete t;
}

TEST(TThreadBase, DeletingARunningThreadEndsIt)
{
    auto* t = new TCounter(false);
    WaitUntil(t->entered);
    delete t; // returns only once Execute has seen the flag and returned
    SUCCEED();
}

TEST(TThreadBase, StackIsNeverBelowTheSystemMinimumAndPriorityStaysNormal)
{
    // A 1-byte stack request must still yield at least PTHREAD_STACK_MIN.
    TCounter t(true, 1);
    t.SetPriority(tpTimeCritical);
    // Priority reports the requested value even though the check below expects the thread to use
    // the normal scheduling class.
    EXPECT_EQ(tpTimeCritical, t.Priority());
    ASSERT_TRUE(t.Resume());
    WaitUntil(t.entered);
    EXPECT_GE(t.stackSize.load(), static_cast<size_t>(PTHREAD_STACK_MIN));
    int policy = -1;
    sched_param param{};
    // Scheduling of the new thread: still the normal time-sharing class.
    struct TPolicy final : TThreadBase {
        std::atomic<int>* out;
        explicit TPolicy(std::atomic<int>* o) : TThreadBase(true), out(o) {}
        void Execute() override
        {
            int p;
            sched_param sp{};
            pthread_getschedparam(pthread_self(), &p, &sp);
            *out = p;
        }
    };
    std::atomic<int> seen{-1};
    TPolicy p(&seen);
    p.SetPriority(tpTimeCritical);
    ASSERT_TRUE(p.Resume());
    p.WaitFor();
    pthread_getschedparam(pthread_self(), &policy, &param);
    // The new thread's policy must equal the creating thread's and must be neither of the
    // real-time policies.
    EXPECT_EQ(policy, seen.load());
    EXPECT_NE(SCHED_FIFO, seen.load());
    EXPECT_NE(SCHED_RR, seen.load());
}

} // namespace
