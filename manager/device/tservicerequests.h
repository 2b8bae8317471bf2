// The operator's requests to the session: the GUI thread's setters queue a
// code (with its argument), the service thread serves one per pass of its
// main loop. A short queue rather than one slot, so that a request made
// while another is pending waits for it instead of replacing it (the
// operator's IP save is not lost to the reboot that follows it). The lock is
// held only to copy an entry in or out; a setter never waits for the session.
#pragma once

#include "zutypes.h"

#include <atomic>
#include <mutex>

// The request codes.
enum TServiceRequest : i8 {
    Rq_None = 0,
    Rq_Operation = 1,
    Rq_SaveSettings = 2,
    Rq_LoadSettings = 3,
    Rq_Defaults = 4,
    Rq_SaveIp = 5,
    Rq_Reboot = 7,
    Rq_ReopenLogs = 8,
    Rq_SystemPassword = 9,
    Rq_ImageSave = 10,
    Rq_ImageFile = 11,
    Rq_Reselect = 13,
    Rq_Encryption = 14,
};

struct TPendingRequest {
    i8 code = Rq_None;
    u32 arg = 0; // Rq_Operation's argument
};

class TServiceRequestQueue
{
public:
    // Requests pending at most. A request that finds the queue full takes
    // the place of the newest one (the last resort of a single slot).
    static constexpr u32 kSlots = 8;

    // Appends a request; a repeat of the newest pending one (same code and
    // argument) is one request, unless that one is the oldest, which may be
    // in service already.
    void Push(i8 code, u32 arg = 0);
    // Puts a request ahead of all others (the read-back after a save).
    void PushFront(i8 code, u32 arg = 0);
    // The oldest request; code Rq_None when nothing is pending.
    TPendingRequest Peek() const;
    // Removes the oldest request if it is still the one served (its code and
    // argument); a request queued meanwhile stays.
    bool Done(const TPendingRequest& served);
    // Removes the first pending request of code; false when none is pending.
    bool Take(i8 code);
    void Clear();
    u32 Count() const { return count_.load(std::memory_order_acquire); }
    // The oldest pending code (Rq_None when empty), for readers that only look.
    i8 Pending() const { return Peek().code; }

private:
    mutable std::mutex mutex_;
    TPendingRequest slots_[kSlots];
    u32 head_ = 0;
    std::atomic<u32> count_{0};
};
