/*
 * Turns a code address into its offset from the base of the module holding it, via dladdr, or
 * returns the address itself, cut to 32 bits, when none is found.
 */
#include "zucaller.h"

#include <dlfcn.h>

u32 ZuModuleOffset(const void* address)
{
    Dl_info info;
    if (address && dladdr(address, &info) != 0 && info.dli_fbase)
        return static_cast<u32>(reinterpret_cast<uintptr_t>(address) -
                                reinterpret_cast<uintptr_t>(info.dli_fbase));
    return static_cast<u32>(reinterpret_cast<uintptr_t>(address));
}
