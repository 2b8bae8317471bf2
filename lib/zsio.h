// zSio: the zDuplex channel over a COM port. COMn is a serial device (see
// OsComPortPath); the open parameter holds the baud code (low 16 bits, the
// rate in hundreds) and the line settings word (high 16 bits):
//   bits 0-1 data bits (0: 8, 2: 6, 1: 5, 3: 7), bit 2 two stop bits,
//   bit 3 parity on, bit 4 with bit 3 even parity, bit 7 no flow control.
#pragma once

#include "osserial.h"
#include "zduplex.h"

// The time-outs the reads and writes last used (interval 0xFFFFFFFF: return
// at once with what is buffered).
struct zSioTimeouts {
    u32 interval;
    u32 readConstant;
    u32 writeConstant;
};

class zSio : public zDuplex
{
public:
    zSio();
    ~zSio() override;

    // 1 opened and set up, 0 failed (quiet mode).
    u32 Open(u32 n, u32 parameter);
    u32 iCommonOpen(u32 baudCode);

    u32 Read(void* buffer, u32 count, u32 mode, u32 ms) override;
    u32 Write(const void* bytes, u32 count, u32 mode, u32 ms) override;
    zString GetDeviceName() override;
    zString GetErrorName(u32 code) override;
    u32 SetFc(u32 mode) override;
    u32 GetModemStatus() override;
    u32 DropDtr(u32 action) override;
    u32 DropRts(u32 action) override;
    u32 DropBreak(u32 action) override;
    u32 Close() override;

    // Pure: the line asked for by a baud code and a line settings word, and
    // the flow control of the set-up (CTS only). False for an invalid code.
    static bool LineSettings(u32 baudCode, u32 lineMode, u32 fcMode, OsSerialLine* line);

    OsSerialQueue portStatus{};
    OsSerialProps portProps{};
    termios dcb{};
    zSioTimeouts timeouts{};
    u32 portNumber = 0;

protected:
    zDeviceRead iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got) override;

private:
    // Records the first error, closes the port, and ends the process unless
    // quiet. code 0xFFFFFFFF: the last system error.
    void iError(const char* op, u32 code = 0xFFFFFFFFu);
    // The descriptor of the open port; false (error recorded) when closed.
    bool iFd(const char* op, int* fd);
    u32 iDrop(const char* op, OsModemLine line, u32 action, const char* clearText,
              const char* setText);

    u32 magic_;
};
