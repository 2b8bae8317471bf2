// Runs one loader as a child process and follows it through its standard
// error. The child gets an argument vector (no shell, no command line to
// split), the manager's environment with the run's additions, its standard
// input and output from the manager (or /dev/null where the manager has
// none), and as standard error the file Loader.Err in the program folder.
// The manager opens that file twice, for the child and for itself, and
// unlinks it at once, so it vanishes with the run; no other descriptor
// reaches the child.
//
// Every 100 ms, and once more after the child has ended, the manager reads
// what was added to the file since the last look and hands it to the
// Loader.Err parser, whose status and progress go to the view. The child is
// always waited for: after a failure line it gets a few seconds to end by
// itself and is then killed, so no child outlives its run.
#pragma once

#include "loaderrun.h"
#include "tupdateview.h"
#include "zstring.h"
#include "zutypes.h"

constexpr char kLoaderErrName[] = "Loader.Err";

// 1 when the loader ran to its end with exit code 0 and wrote no failure;
// otherwise 0, with the reason in the status.
u32 ExecuteLoader(const zString& folder, const TLoaderRun& run, TUpdateView& view);

// The seam through which the flows run their loaders; tests replace it.
class TLoaderRunner
{
public:
    virtual ~TLoaderRunner() = default;
    virtual u32 Run(const zString& folder, const TLoaderRun& run, TUpdateView& view)
    {
        return ExecuteLoader(folder, run, view);
    }
};
