// The device log's line assembly: the unit's console text arrives in pieces
// of any size (the XMI client hands each to the session's console callback,
// DeviceLogCallback) and leaves as whole lines for GuiDeviceLogLine.
//
// A line ends at LF; a CR right before the LF is dropped with it, any other
// byte is kept (a bare LF ends a line without eating its last character). A
// line longer than the buffer is posted in parts of kMaxLine characters, so
// nothing the unit says ends the program or is lost. A piece ends at its
// count or at its first zero byte; a line still open when a piece ends goes
// on with the next piece.
#pragma once

#include "zutypes.h"

class DeviceLogLine
{
public:
    // The LogLine buffer: a line and its terminator.
    static constexpr u32 kBufferSize = 8096;
    static constexpr u32 kMaxLine = kBufferSize - 1;

    // line is zero-terminated and holds length characters (no CR, no LF).
    typedef void (*LineFn)(const char* line, u32 length, void* user);

    DeviceLogLine(LineFn emit, void* user) : emit_(emit), user_(user) {}
    DeviceLogLine(const DeviceLogLine&) = delete;
    DeviceLogLine& operator=(const DeviceLogLine&) = delete;

    void Feed(const u8* bytes, u32 count);
    // Characters of the open line (a pending CR not counted).
    u32 Pending() const { return pos_; }
    // Drops the open line, as at a new session.
    void Reset()
    {
        pos_ = 0;
        crHeld_ = false;
    }

private:
    void iStore(char c);
    void iEmit();

    LineFn emit_;
    void* user_;
    char line_[kBufferSize];
    u32 pos_ = 0;
    // A CR waits for the next byte: dropped before an LF, kept before others.
    bool crHeld_ = false;
};
