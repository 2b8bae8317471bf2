/*
 * Sends message texts to the installed handler, read with acquire to pair with the release store,
 * or to a warning report when no handler is set.
 */
#include "showmessagebox.h"

#include "zureport.h"
#include "zstring.h"

#include <atomic>

namespace
{
std::atomic<TMessageBoxHandler> handler{nullptr};
}

void SetMessageBoxHandler(TMessageBoxHandler h)
{
    handler.store(h, std::memory_order_release);
}

void ShowMessageBox(const zString& text)
{
    if (TMessageBoxHandler h = handler.load(std::memory_order_acquire))
        h(text);
    else
        ZuWarning(text);
}
