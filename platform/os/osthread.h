// Threads for the library's own workers (the WDT and abort threads). Stacks
// are never smaller than PTHREAD_STACK_MIN; priorities stay normal.
#pragma once

#include <cstddef>

struct OsThread;

// Starts fn(arg) on a new thread; nullptr with the last error set on failure.
OsThread* OsStartThread(void (*fn)(void*), void* arg, size_t stackSize);
// Waits for the thread to end and frees its record.
bool OsJoinThread(OsThread* t);
// Lets the thread run on its own; its record is freed when it ends.
void OsDetachThread(OsThread* t);
// True when called on the given thread.
bool OsIsCurrentThread(const OsThread* t);
