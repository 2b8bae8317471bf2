// Every FT function but FT_Purge, each failing: what zUsbF meets when the
// library it loads lacks a function.
#define FT_Purge FT_Purge_absent
#include "ftapi.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

#define FT_BROKEN_DEFINE(name, args)                                                               \
    extern "C" __attribute__((visibility("default"))) FtStatus name args                           \
    {                                                                                              \
        return FT_OTHER_ERROR;                                                                     \
    }
FT_API_FUNCTIONS(FT_BROKEN_DEFINE)
