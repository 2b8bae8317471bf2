// The place of a fault: the return address of the routine that asks, as an
// offset into its module, so the eight hex digits of a run-time error title
// fit and can be looked up with addr2line.
#pragma once

#include "zutypes.h"

u32 ZuModuleOffset(const void* address);

// Must be used in the body of a routine that is not inlined into its caller.
#define ZuCallerAddress() ZuModuleOffset(__builtin_return_address(0))
