// Where a worker's GUI commands go. The engine posts through the poster it
// was given (the session's, which in the program is the process's queue and
// in tests a recording fake), never through a global of its own.
#pragma once

#include "tguicmdevent.h"

class TGuiCmdPoster
{
public:
    virtual ~TGuiCmdPoster() = default;

    // text nullptr posts the empty text; block (words of it, at most
    // GC_BLOCK_WORDS) is copied into the entry, as is the text.
    virtual void Post(TGuiCmdCode code, const zString* text, const u32 (&args)[6], const u32* block,
                      u32 words) = 0;

    void PostCmd(TGuiCmdCode code, const zString* text = nullptr, u32 a1 = 0, u32 a2 = 0,
                 u32 a3 = 0, u32 a4 = 0, u32 a5 = 0, u32 a6 = 0)
    {
        const u32 args[6] = {a1, a2, a3, a4, a5, a6};
        Post(code, text, args, nullptr, 0);
    }
    void PostCmd(TGuiCmdCode code, const zString& text, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0,
                 u32 a4 = 0, u32 a5 = 0, u32 a6 = 0)
    {
        PostCmd(code, &text, a1, a2, a3, a4, a5, a6);
    }
    // A command whose handler reads a block of the unit's data (Gc_DeviceInfo,
    // Gc_Configuration, Gc_ValidSlots).
    void PostBlock(TGuiCmdCode code, const u32* block, u32 words)
    {
        const u32 args[6] = {};
        Post(code, nullptr, args, block, words);
    }
};
