/*
 * Runs a worker around an OsThread. Resume starts the static Run, which calls Execute, raises
 * finished_ under mutex_ and signals ended_. Join joins at most once, under joinMutex_. The timed
 * WaitFor waits on ended_ and then joins.
 */
#include "tthreadbase.h"

#include <chrono>

TThreadBase::TThreadBase(bool createSuspended, size_t stackSize)
    : createSuspended_(createSuspended), stackSize_(stackSize)
{
}

TThreadBase::~TThreadBase()
{
    if (thread_) {
        Terminate();
        Join();
    }
}

bool TThreadBase::AfterConstruction()
{
    return createSuspended_ || Resume();
}

bool TThreadBase::Resume()
{
    if (thread_)
        return true;
    thread_ = OsStartThread(&TThreadBase::Run, this, stackSize_);
    return thread_ != nullptr;
}

void TThreadBase::Run(void* self)
{
    TThreadBase* t = static_cast<TThreadBase*>(self);
    t->Execute();
    {
        std::lock_guard<std::mutex> lock(t->mutex_);
        // finished_ is set while mutex_ is held, so a waiter between its predicate check and its
        // sleep cannot miss the notify.
        t->finished_.store(true, std::memory_order_release);
    }
    t->ended_.notify_all();
}

void TThreadBase::Join()
{
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (joined_ || !thread_)
        return;
    // A thread cannot join itself; its record is freed at the process end.
    if (OsIsCurrentThread(thread_))
        return;
    OsJoinThread(thread_);
    joined_ = true;
}

uint32_t TThreadBase::WaitFor()
{
    Join();
    return returnValue_.load(std::memory_order_relaxed);
}

bool TThreadBase::WaitFor(uint32_t ms, uint32_t* returnValue)
{
    // A thread that was never started skips the wait, and Join returns at once, so the result is
    // true.
    if (thread_) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Finished(); }))
            return false;
    }
    Join();
    if (returnValue)
        *returnValue = returnValue_.load(std::memory_order_relaxed);
    return true;
}

bool TThreadBase::IsCurrent() const
{
    return thread_ && OsIsCurrentThread(thread_);
}
