// The percent display of a loader: "L:%3u%" lines for the manager, or the
// console form that rewrites its last four characters, on standard output or
// (with /PrcErr) on standard error. Percentages are computed in 64 bits; an
// empty total counts as done.
#pragma once

#include "zstring.h"
#include "zutypes.h"

class LoaderProgress
{
public:
    // letter: 'L' for the load, 'P' for the pre-delay.
    LoaderProgress(char letter, u32 mgrMode, u32 prcErr);

    static u32 Percent(u64 done, u64 total);

    void Start();
    // Writes the new percentage when it differs from the last one.
    void Update(u64 done, u64 total);
    void End();

private:
    void iWrite(const zString& text);

    char letter_;
    u32 mgrMode_;
    u32 prcErr_;
    u32 last_;
};
