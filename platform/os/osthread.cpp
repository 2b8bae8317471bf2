#include "osthread.h"

#include "oserror.h"

#include <climits>
#include <pthread.h>

struct OsThread {
    pthread_t id;
    void (*fn)(void*);
    void* arg;
};

namespace
{
void* trampoline(void* p)
{
    OsThread* t = static_cast<OsThread*>(p);
    t->fn(t->arg);
    return nullptr;
}
} // namespace

OsThread* OsStartThread(void (*fn)(void*), void* arg, size_t stackSize)
{
    OsThread* t = new OsThread{pthread_t{}, fn, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t stack = stackSize < minimum ? minimum : stackSize;
    // Our workers format reports on their stack; give them room for it.
    if (stack < 256 * 1024)
        stack = 256 * 1024;
    pthread_attr_setstacksize(&attr, stack);
    int rc = pthread_create(&t->id, &attr, trampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        OsSetLastErrno(rc);
        delete t;
        return nullptr;
    }
    return t;
}

bool OsJoinThread(OsThread* t)
{
    if (!t)
        return false;
    int rc = pthread_join(t->id, nullptr);
    if (rc != 0) {
        OsSetLastErrno(rc);
        return false;
    }
    delete t;
    return true;
}

void OsDetachThread(OsThread* t)
{
    if (!t)
        return;
    pthread_detach(t->id);
    // The record is read by the trampoline only before fn starts; fn may run
    // long after this, so the record is left to the process end.
}

bool OsIsCurrentThread(const OsThread* t)
{
    return t && pthread_equal(t->id, pthread_self());
}
