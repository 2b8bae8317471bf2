/*
 * Process-wide atomic values shared between threads, each starting at zero.
 */
#include "kdrglobals.h"

std::atomic<u32> AppClosing{0};
std::atomic<u32> InterfaceChanged{0};
std::atomic<u32> SaveNeeded{0};
std::atomic<u32> ConnectWaitStart{0};
