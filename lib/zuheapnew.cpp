// The program-wide new and delete hand out guarded blocks. Linked into every
// program as an object, so it replaces the C++ library's forms whether or not
// anything names it. The aligned forms are left to the C++ library: they pair
// with each other and never meet these.
#include "zucaller.h"
#include "zuheap.h"
#include "zureport.h"

#include <new>

namespace
{

__attribute__((noinline)) void* guardedNew(size_t size, const void* caller)
{
    // The raw address: finding the module on every allocation costs too much.
    void* p = ZuGuardAlloc(size, 0x00, reinterpret_cast<uintptr_t>(caller));
    if (!p)
        ZuOutOfMemory(ZuModuleOffset(caller));
    return p;
}

__attribute__((noinline)) void guardedDelete(void* p, const void* caller)
{
    if (!p)
        return; // the language makes delete of a null pointer a no-op
    if (const char* failure = ZuGuardFree(p))
        ZuRunTimeError(failure, ZuModuleOffset(caller));
}

} // namespace

void* operator new(size_t size)
{
    return guardedNew(size, __builtin_return_address(0));
}

void* operator new[](size_t size)
{
    return guardedNew(size, __builtin_return_address(0));
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return ZuGuardAlloc(size, 0x00, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return ZuGuardAlloc(size, 0x00, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void operator delete(void* p) noexcept
{
    guardedDelete(p, __builtin_return_address(0));
}

void operator delete[](void* p) noexcept
{
    guardedDelete(p, __builtin_return_address(0));
}

void operator delete(void* p, size_t) noexcept
{
    guardedDelete(p, __builtin_return_address(0));
}

void operator delete[](void* p, size_t) noexcept
{
    guardedDelete(p, __builtin_return_address(0));
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    guardedDelete(p, __builtin_return_address(0));
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    guardedDelete(p, __builtin_return_address(0));
}
