// The window's worker threads: the engine's thread base plus Synchronize,
// which runs a call in the GUI thread while this thread waits, and a wait
// that keeps the GUI thread serving such calls (see tguihost.h), so a thread
// stopped while it waits in Synchronize still ends.
//
// As with the base, a derived class whose thread may still run stops it in
// its own destructor (Terminate, then this class's WaitFor): the base's own
// last-resort join would not serve the GUI thread's queue.
#pragma once

#include "tthreadbase.h"

#include <cstdint>
#include <functional>

class TThread : public TThreadBase
{
public:
    using TThreadBase::TThreadBase;

    // Runs method in the GUI thread and waits for it; at once when called
    // there. False when no GUI host took the call (it did not run).
    bool Synchronize(const std::function<void()>& method);
    // Waits until Execute has returned. False, at once, when called in the
    // GUI thread while it runs a call of this thread's Synchronize: that call
    // could never return.
    bool WaitFor(uint32_t* returnValue = nullptr);
};
