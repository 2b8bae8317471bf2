// Process-level services: the program's own path, the command line, the
// standard handles, full paths and the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>

// Full path of the running program (from /proc/self/exe); the length, or 0
// with the last error set.
size_t OsModuleFileName(char* buf, size_t size);

// The command line rebuilt from the process's arguments: each argument that
// is empty or holds a blank is put in double quotes; arguments are joined by
// one blank. The text lives as long as the process.
const char* OsCommandLine();
// Replaces the command line OsCommandLine gives (tests; nullptr restores).
void OsSetCommandLine(const char* line);
// Rebuilds a command line from an argument vector, as OsCommandLine does.
// The result is written into buf (terminated, cut at size - 1); returns the
// full length.
size_t OsJoinArguments(int argc, const char* const* argv, char* buf, size_t size);

// Ends the process: flushes the C streams, then _exit.
[[noreturn]] void OsExitProcess(uint32_t code);

// True when standard error is a terminal (the console test).
bool OsStdErrIsConsole();

// Writes to a standard handle: code 1 standard input, 2 standard output, 3
// standard error. Returns false with the last error set on failure.
bool OsWriteStd(uint32_t code, const void* buf, uint32_t count, uint32_t* written);

// Ignores SIGPIPE for the whole process (writes to a closed pipe fail with
// EPIPE instead of ending the program).
void OsIgnoreSigpipe();

// Current directory; the length, or 0 with the last error set.
size_t OsCurrentDirectory(char* buf, size_t size);

// Full path of a name, made lexically: relative names are joined to the
// current directory, '\' is taken as '/', "." and ".." are folded, repeated
// separators merged. Nothing is checked for existence. Returns the length
// written, or 0 with the last error set (206 when the result does not fit).
size_t OsFullPathName(const char* name, char* buf, size_t size);
