// The base of the manager's worker threads: created suspended or running, a
// terminate flag that Execute polls, and a wait that joins the thread and
// gives back its return value. Nothing here touches the GUI.
//
// A C++ base cannot start the thread itself: Execute would run before the
// derived constructor has finished. A class created running therefore calls
// AfterConstruction() as the last step of its own constructor (the classes
// derived from this one are final). A thread that is never started never runs
// Execute; waiting for it returns at once.
//
// For the same reason a derived class whose thread may still run stops it in
// its own destructor (Terminate, WaitFor): by the time the base destructor
// runs, Execute would be calling into a half-destroyed object.
#pragma once

#include "osthread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

enum TThreadPriority : uint32_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical,
};

class TThreadBase
{
public:
    // stackSize 0 takes the default; never less than PTHREAD_STACK_MIN.
    explicit TThreadBase(bool createSuspended, size_t stackSize = 0);
    // Terminates and joins a thread still running (a last resort; see above).
    virtual ~TThreadBase();
    TThreadBase(const TThreadBase&) = delete;
    TThreadBase& operator=(const TThreadBase&) = delete;

    // Starts a suspended thread; a running one is left alone. False (with the
    // last error set) when the system could not create the thread.
    bool Resume();
    // Sets the terminate flag; Execute decides when to look at it.
    void Terminate() { terminated_.store(true, std::memory_order_release); }
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    // Waits until Execute has returned and gives its return value.
    uint32_t WaitFor();
    // Waits at most ms milliseconds; true once Execute has returned (or the
    // thread was never started).
    bool WaitFor(uint32_t ms, uint32_t* returnValue);
    // Execute has returned.
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    bool Started() const { return thread_ != nullptr; }
    // True when called on this thread.
    bool IsCurrent() const;

    // Threads run at the normal priority whatever is asked; the request is
    // kept only so that it can be read back.
    void SetPriority(TThreadPriority priority) { priority_ = priority; }
    TThreadPriority Priority() const { return priority_; }

protected:
    virtual void Execute() = 0;
    // Starts the thread when it was created running (see above).
    bool AfterConstruction();
    void SetReturnValue(uint32_t value) { returnValue_.store(value, std::memory_order_relaxed); }

private:
    static void Run(void* self);
    void Join();

    const bool createSuspended_;
    const size_t stackSize_;
    OsThread* thread_ = nullptr;
    bool joined_ = false;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint32_t> returnValue_{0};
    TThreadPriority priority_ = tpNormal;
    std::mutex joinMutex_;
    std::mutex mutex_; // guards the end signal
    std::condition_variable ended_;
};
