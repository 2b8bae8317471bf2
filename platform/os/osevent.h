// An auto-reset event: Set wakes one waiter, or the next one to wait when
// none waits yet; no wake-up is lost. Producers that hand work to a waiting
// consumer use Set: a Pulse between the consumer's last look and its wait
// would leave the work until the wait times out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class OsEvent
{
public:
    static constexpr uint32_t Infinite = 0xFFFFFFFFu;

    void Set();
    void Reset();
    // Wakes a waiter if one waits; otherwise leaves the event clear.
    void Pulse();
    // True when the event was signalled within ms milliseconds.
    bool Wait(uint32_t ms);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_ = false;
    uint32_t waiters_ = 0;
};
