// The manager's reading of a loader's standard error (Loader.Err), written
// in the manager-mode protocol: lines of a code letter, ':' and a payload
// (P and L percentages, Q waits, W warnings, F failures) and "?=" lines for
// the loader's other reports. The parser takes every byte the loader wrote,
// in order, and turns each complete line into the status text and the
// progress; nothing a loader writes is a fault of the manager:
//  - a line that does not start with a known code continues the line
//    before it (a report text may span several lines), and is ignored
//    after a progress line or when there is nothing to continue;
//  - an F line (also an empty one) or a "?=" line makes the run a failure
//    with an "Error:" status, which later lines do not replace;
//  - a progress line of a kind the run was given no text for is ignored;
//  - a payload without a number counts 0, and percentages are held to
//    0..100.
// Whether the run succeeded is the exit code's to say, together with
// Failed().
#pragma once

#include "zstring.h"
#include "zutypes.h"

class TLoaderErrParser
{
public:
    // The texts of P, Q and L lines; nullptr: the run writes no such line.
    TLoaderErrParser(const char* pText, const char* qText, const char* lText);

    // Bytes the loader wrote after those fed before.
    void Feed(const void* bytes, u32 count);
    // The loader has ended: a last line without its end is complete now.
    void Finish();

    const zString& Status() const { return status_; }
    u32 Progress() const { return progress_; }
    // Counters that move with every change of the status or the progress,
    // so the caller shows only what changed.
    u32 StatusRevision() const { return statusRevision_; }
    u32 ProgressRevision() const { return progressRevision_; }
    bool Failed() const { return failed_; }

    // A line longer than this is cut; so is a report text of several lines.
    static constexpr u32 kMaxLine = 1024;
    static constexpr u32 kMaxText = 4096;

private:
    enum class Continues { kNothing, kWarning, kFailure };

    void iLine(const zString& line);
    void iPercent(const char* text, const zString& payload);
    void iWait(const zString& payload);
    void iReport(Continues kind, const zString& text, bool continuation);
    void iSetStatus(const zString& text);
    void iSetProgress(u32 value);

    const char* pText_;
    const char* qText_;
    const char* lText_;
    zString pending_; // the line being written; beyond kMaxLine dropped
    Continues continues_ = Continues::kNothing;
    zString reportText_;
    zString status_;
    u32 progress_ = 0;
    u32 statusRevision_ = 0;
    u32 progressRevision_ = 0;
    bool failed_ = false;
};
