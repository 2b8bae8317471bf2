/*
 * Both calls go to the GUI host, with this thread named as the caller.
 */
#include "tthread.h"

#include "tguihost.h"

bool TThread::Synchronize(const std::function<void()>& method)
{
    return TGuiHost::Synchronize(method, this);
}

bool TThread::WaitFor(uint32_t* returnValue)
{
    return TGuiHost::WaitFor(*this, returnValue);
}
