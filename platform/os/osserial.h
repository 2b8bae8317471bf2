// Serial ports: COMn to a device path, the exclusive open, the termios
// settings, sliced reads and writes with poll, and the modem lines through a
// seam that tests can replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <termios.h>

// Device path of COMn: the environment variable KDR_COM<n> when it is set
// and not empty, else /dev/ttyS<n-1>. False (last error 2) for port 0 or a
// path that does not fit.
bool OsComPortPath(uint32_t n, char* buf, size_t size);

// Opens a serial device for reading and writing: non-blocking, close-on-exec,
// never the controlling terminal, and locked exclusively, so a second open
// of a port in use fails with 5 (access denied). -1 with the last error set.
int OsSerialOpen(const char* path);
// Closes the descriptor (always); false with the last error set when the
// system reported a failure.
bool OsSerialClose(int fd);

struct OsSerialQueue {
    uint32_t inQueue;  // bytes received, not yet read
    uint32_t outQueue; // bytes written, not yet sent
};
// The queue status (what ClearCommError reports); false with the last error.
bool OsSerialQueues(int fd, OsSerialQueue* queue);

struct OsSerialProps {
    uint32_t pseudoTerminal; // 1 for a pseudo-terminal
};
bool OsSerialProperties(int fd, OsSerialProps* props);

bool OsSerialGetState(int fd, termios* t);
bool OsSerialSetState(int fd, const termios* t);

// The line a channel asks for.
struct OsSerialLine {
    uint32_t baud;     // bits per second; 0 keeps the port's rate
    uint32_t dataBits; // 5 to 8
    uint32_t stopBits; // 1 or 2
    uint32_t parity;   // 0 none, 1 odd, 2 even (checked on input)
    bool ctsFlow;      // RTS/CTS output flow control
    bool xonOut;       // XON/XOFF output flow control
};
enum : uint32_t { OS_PARITY_NONE = 0, OS_PARITY_ODD = 1, OS_PARITY_EVEN = 2 };

// Pure: raw binary mode with the line's rate, framing and flow control; the
// fields the line does not speak of keep their values. False (t unchanged)
// for a rate termios has no speed for.
bool OsSerialApplyLine(termios* t, const OsSerialLine& line);
// Pure: only the flow-control fields.
void OsSerialApplyFlow(termios* t, bool ctsFlow, bool xonOut);

// Reads up to count bytes, waiting at most ms in all for them; 0 ms takes
// what is buffered now. The count read, or -1 with the last error set; a
// hang-up, EIO and end of file are device errors (1117).
int32_t OsSerialRead(int fd, void* buf, uint32_t count, uint32_t ms);
// Writes up to count bytes, waiting at most ms in all for room; 0 ms writes
// what fits now. The count written, or -1 with the last error set.
int32_t OsSerialWrite(int fd, const void* buf, uint32_t count, uint32_t ms);

// Modem status bits (as the channel reports them).
enum : uint32_t {
    OS_MODEM_CTS = 0x10,
    OS_MODEM_DSR = 0x20,
    OS_MODEM_RING = 0x40,
    OS_MODEM_RLSD = 0x80,
};
enum OsModemLine : uint32_t { OS_LINE_DTR = 0, OS_LINE_RTS = 1, OS_LINE_BREAK = 2 };

// The modem-line seam. The default drives the port's ioctls; a port without
// modem lines (a pseudo-terminal) takes the line calls as no-ops and reports
// CTS and DSR on, as a connected peer would.
struct OsModemLines {
    bool (*setLine)(int fd, OsModemLine line, bool on);
    bool (*getStatus)(int fd, uint32_t* status);
};
// nullptr restores the default. The seam is read at each call.
void OsSetModemLines(const OsModemLines* seam);
bool OsSerialSetLine(int fd, OsModemLine line, bool on);
bool OsSerialModemStatus(int fd, uint32_t* status);
