/*
 * Implements the auto-reset event with a flag and a waiter count guarded by one mutex. A
 * successful Wait clears the flag, and Pulse sets it only while someone waits.
 */
#include "osevent.h"

#include <chrono>

void OsEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    cond_.notify_one();
}

void OsEvent::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

void OsEvent::Pulse()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With nobody waiting, the pulse is dropped.
        if (waiters_ == 0)
            return;
        signalled_ = true;
    }
    cond_.notify_one();
}

bool OsEvent::Wait(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiters_;
    bool got;
    if (ms == Infinite) {
        cond_.wait(lock, [this] { return signalled_; });
        got = true;
    } else {
        got = cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; });
    }
    --waiters_;
    if (got)
        signalled_ = false;
    return got;
}
