// zSio on a pseudo-terminal: COM7 is pointed at the slave side, the test
// plays the device on the master side.
#include "zsio.h"
#include "zutest.h"

#include "osclock.h"
#include "oserror.h"
#include "zucontext.h"
#include "zureport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

// Copies by length so bytes after an embedded zero are kept.
std::string str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// Fixture pairing a pseudo-terminal with COM7: SetUp makes the master raw, non-blocking and not
// inherited, closes the test's slave descriptor and exports the slave's path as KDR_COM7, so a
// zSio opening port 7 reaches the slave while the test plays the device on the master.
class SioPty : public testing::Test
{
protected:
    void SetUp() override
    {
        int slave = -1;
        char name[256];
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        termios t;
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        close(slave);
        setenv("KDR_COM7", name, 1);
        path_ = name;
    }
    // Resets the variable and both seams, so a modem-line or sleep hook installed by one test
    // never reaches the next.
    void TearDown() override
    {
        if (master_ >= 0)
            close(master_);
        unsetenv("KDR_COM7");
        OsSetModemLines(nullptr);
        OsSetSleepHook(nullptr);
    }
    // Everything the device side has received within ms.
    std::string Drain(int ms = 100)
    {
        std::string got;
        char buf[4096];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return got;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                return got;
            got.append(buf, static_cast<size_t>(n));
            // After the first chunk each later chunk gets only 20 ms, so a quiet line ends the
            // drain quickly; a timeout, error or end of file returns what was gathered.
            ms = 20;
        }
    }
    void Send(const std::string& bytes)
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads the settings through the port's own descriptor, showing what zSio actually applied to
    // the slave.
    termios SlaveState(zSio& sio)
    {
        termios t{};
        tcgetattr(static_cast<int>(sio.handle), &t);
        return t;
    }

    int master_ = -1;
    std::string path_;
};

TEST_F(SioPty, DataBothWays)
{
    zSio sio;
    // 0x480 is 1152, which the baud table maps to 115200.
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    EXPECT_EQ(str(sio.GetDeviceName()), "COM7");
    EXPECT_EQ(sio.Write("hello\r\n", 7, 0, 0), 7u);
    EXPECT_EQ(Drain(), "hello\r\n");
    // The zero byte in the middle checks that the raw line passes every byte through.
    Send(std::string("wor\0ld\r", 7));
    char buf[8] = {0};
    EXPECT_EQ(sio.Read(buf, 7, 0, 0), 7u);
    EXPECT_EQ(std::string(buf, 7), std::string("wor\0ld\r", 7));
    EXPECT_EQ(sio.GetErrorCode(), 0u);
}

TEST_F(SioPty, LineReaderOverThePort)
{
    zSio sio;
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    Send("AT\r\nOK\r\n");
    EXPECT_EQ(sio.WaitFor("OK", 0, 0, 0), 1u);
}

TEST_F(SioPty, PollReadTakesOnlyWhatIsBuffered)
{
    zSio sio;
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    char buf[16];
    u32 start = OsTickCount();
    // With 3 as the third argument Read returns at once with what is buffered, here nothing; after
    // 20 ms the three sent bytes are there.
    EXPECT_EQ(sio.Read(buf, sizeof buf, 3, 0), 0u);
    Send("abc");
    usleep(20000);
    EXPECT_EQ(sio.Read(buf, sizeof buf, 3, 0), 3u);
    EXPECT_LT(OsTickCount() - start, 1000u);
    EXPECT_EQ(sio.GetErrorCode(), 0u);
    EXPECT_EQ(sio.Read(buf, sizeof buf, 2, 0), 0u); // short time-out, no error
    EXPECT_EQ(sio.GetErrorCode(), 0u);
}

TEST_F(SioPty, ReadTimeoutQuietRecordsAndCloses)
{
    zSio sio;
    // quiet records the failure in errCode and errText instead of ending the process, as the fatal
    // test below shows.
    sio.quiet = 1;
    sio.defaultTmo = 150;
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    Send("ab");
    char buf[4];
    // An earlier failure of a missing device leaves ENXIO behind (code 21 too).
    OsSetLastErrno(ENXIO);
    u32 start = OsTickCount();
    // Only two of four bytes arrive, so the read waits out defaultTmo of 150 ms (hence at least
    // 140 ticks) and returns the partial count.
    EXPECT_EQ(sio.Read(buf, 4, 0, 0), 2u);
    EXPECT_GE(OsTickCount() - start, 140u);
    EXPECT_EQ(sio.GetErrorCode(), 21u);
    // The time-out reads as one, not as the missing device.
    EXPECT_EQ(str(sio.errText),
              "Could not (user timeout) read from the COM7. -- The device is not ready. (21.)");
    // After the time-out the port is closed; the next read fails at once and keeps code 21.
    EXPECT_EQ(sio.handleOpen, 0u);
    EXPECT_EQ(sio.Read(buf, 4, 3, 0), 0u);
    EXPECT_EQ(sio.GetErrorCode(), 21u);
}

TEST(SioErrorText, Code21IsNotReadyUnlessAMissingDeviceCausedIt)
{
    zString text;
    OsSetLastError(0);
    // Code 21, or a last error of 21, gives the not-ready text; only a last errno of ENXIO, which
    // also reports 21, brings strerror's text.
    EXPECT_EQ(str(ZuSysErrText(text, 21)), "The device is not ready. (21.)");
    OsSetLastError(21);
    EXPECT_EQ(str(ZuSysErrText(text, 0xFFFFFFFFu)), "The device is not ready. (21.)");
    // A real ENXIO keeps its own text.
    OsSetLastErrno(ENXIO);
    EXPECT_EQ(str(ZuSysErrText(text, 0xFFFFFFFFu)), std::string(strerror(ENXIO)) + ". (21.)");
    // Resets the last error so later tests do not inherit it.
    OsSetLastError(0);
}

TEST_F(SioPty, ReadTimeoutIsFatalWhenNotQuiet)
{
    // Without quiet the same time-out ends the process with status 2.
    EXPECT_REPORT_EXIT(
        {
            zSio sio;
            sio.defaultTmo = 60;
            sio.Open(7, 0x480);
            char b;
            sio.Read(&b, 1, 0, 0);
        },
        2, "Could not \\(user timeout\\) read from the COM7\\. -- ");
}

TEST_F(SioPty, PartialWrite)
{
    zSio sio;
    sio.quiet = 1;
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    std::vector<char> big(1 << 20, 'x');
    // Nobody reads the device side: the queue fills.
    u32 n = sio.Write(big.data(), static_cast<u32>(big.size()), 3, 50);
    // The 1 MiB write stops at the 50 ms limit with part sent, and with 3 as the third argument
    // that is not an error.
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, big.size());
    EXPECT_EQ(sio.GetErrorCode(), 0u);
    // A 0 ms write does not wait for room.
    u32 start = OsTickCount();
    EXPECT_EQ(sio.Write(big.data(), 1000, 3, 0), 0u);
    EXPECT_LT(OsTickCount() - start, 50u);
    // With 1 as the third argument the same stall is a user time-out with code 21.
    EXPECT_EQ(sio.Write(big.data(), 1000, 1, 20), 0u);
    EXPECT_EQ(sio.GetErrorCode(), 21u);
    EXPECT_EQ(str(sio.errText).rfind("Could not (user timeout) write to the COM7. -- ", 0), 0u);
}

TEST_F(SioPty, BaudTableAndLineSettings)
{
    struct Row {
        u32 code;
        speed_t speed;
    };
    // Each code is the rate divided by 100, except 1 for 110.
    const Row rows[] = {{1, B110},     {3, B300},     {6, B600},      {12, B1200},
                        {24, B2400},   {48, B4800},   {96, B9600},    {192, B19200},
                        {384, B38400}, {576, B57600}, {1152, B115200}};
    // Every open applies eight data bits, hardware flow control and non-canonical, non-echoing
    // input.
    for (const Row& r : rows) {
        zSio sio;
        ASSERT_EQ(sio.Open(7, r.code), 1u) << r.code;
        termios t = SlaveState(sio);
        EXPECT_EQ(cfgetospeed(&t), r.speed) << r.code;
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_TRUE(t.c_cflag & CRTSCTS);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    }
    // Code 0 keeps the rate the port has.
    {
        zSio sio;
        // Sets 9600 so the next open, whose low half is zero, can be seen keeping it.
        ASSERT_EQ(sio.Open(7, 96), 1u);
    }
    // A pseudo-terminal keeps eight data bits without parity whatever it is
    // told; the framing itself is checked on the settings below.
    zSio sio;
    ASSERT_EQ(sio.Open(7, 0x009F0000), 1u); // 7E2, no flow control
    termios t = SlaveState(sio);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(sio.fcMode, 0u);
    // The 0x9F byte combines the LineWordTable bits 0x80, 0x18, 0x04 and 0x03; framing is read
    // from dcb, the settings zSio kept, because the slave forces its own.
    EXPECT_EQ(sio.dcb.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE(sio.dcb.c_cflag & CSTOPB);
    EXPECT_TRUE(sio.dcb.c_cflag & PARENB);
    EXPECT_FALSE(sio.dcb.c_cflag & PARODD);
    EXPECT_TRUE(sio.dcb.c_iflag & INPCK);
    // Mode 3 turns on both hardware flow control and output XON/XOFF.
    ASSERT_EQ(sio.SetFc(3), 1u);
    t = SlaveState(sio);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IXON);
}

TEST(SioLine, LineWordTable)
{
    struct Row {
        u32 lineMode;
        u32 dataBits, stopBits, parity;
        bool cts;
    };
    // The low two bits choose 5 to 8 data bits, 0x04 two stop bits, 0x08 parity with 0x10 then
    // choosing even; 0x10 alone leaves no parity.
    const Row rows[] = {
        {0x00, 8, 1, OS_PARITY_NONE, true},  {0x01, 5, 1, OS_PARITY_NONE, true},
        {0x02, 6, 1, OS_PARITY_NONE, true},  {0x03, 7, 1, OS_PARITY_NONE, true},
        {0x04, 8, 2, OS_PARITY_NONE, true},  {0x08, 8, 1, OS_PARITY_ODD, true},
        {0x18, 8, 1, OS_PARITY_EVEN, true},  {0x10, 8, 1, OS_PARITY_NONE, true},
        {0x80, 8, 1, OS_PARITY_NONE, false},
    };
    for (const Row& r : rows) {
        OsSerialLine line{};
        // Rows with 0x80 get flow-control mode 0, the others mode 2, matching the expected CTS
        // flag.
        u32 fc = (r.lineMode & 0x80) ? 0 : 2;
        ASSERT_TRUE(zSio::LineSettings(1152, r.lineMode, fc, &line));
        EXPECT_EQ(line.baud, 115200u);
        EXPECT_EQ(line.dataBits, r.dataBits) << r.lineMode;
        EXPECT_EQ(line.stopBits, r.stopBits) << r.lineMode;
        EXPECT_EQ(line.parity, r.parity) << r.lineMode;
        EXPECT_EQ(line.ctsFlow, r.cts) << r.lineMode;
        EXPECT_FALSE(line.xonOut);
    }
    struct Framing {
        OsSerialLine line;
        tcflag_t size, stop, parity;
    };
    const Framing framings[] = {
        {{0, 5, 1, OS_PARITY_NONE, false, false}, CS5, 0, 0},
        {{0, 6, 2, OS_PARITY_ODD, false, false}, CS6, CSTOPB, PARENB | PARODD},
        {{0, 8, 1, OS_PARITY_EVEN, true, true}, CS8, 0, PARENB},
    };
    for (const Framing& f : framings) {
        termios t{};
        // Canonical mode, echo and PARODD are preset so each case shows them cleared or replaced.
        t.c_lflag = ICANON | ECHO;
        t.c_cflag = PARODD;
        ASSERT_TRUE(OsSerialApplyLine(&t, f.line));
        EXPECT_EQ(t.c_cflag & CSIZE, f.size);
        EXPECT_EQ(t.c_cflag & CSTOPB, f.stop);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), f.parity);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, f.line.ctsFlow);
        EXPECT_EQ((t.c_iflag & IXON) != 0, f.line.xonOut);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        // CLOCAL is set whatever the line asks for.
        EXPECT_TRUE(t.c_cflag & CLOCAL);
    }
    termios t{};
    // A rate outside the supported set is rejected.
    EXPECT_FALSE(OsSerialApplyLine(&t, {12345, 8, 1, OS_PARITY_NONE, false, false}));

    OsSerialLine line{};
    // Code 2 is not in the baud table and is refused; 0 is accepted and leaves baud at 0.
    EXPECT_FALSE(zSio::LineSettings(2, 0, 2, &line));
    EXPECT_TRUE(zSio::LineSettings(0, 0, 2, &line));
    EXPECT_EQ(line.baud, 0u);
}

TEST_F(SioPty, InvalidBaudCodeIsInternalAlsoWhenQuiet)
{
    // A bad baud code is an internal error with status 3 even when quiet is set.
    EXPECT_REPORT_EXIT(
        {
            zSio sio;
            sio.quiet = 1;
            sio.Open(7, 2);
        },
        3, "Baud 2\\. is invalid, allowed are 1, 3, 6, 12, 24, 48, 96, 192, 384, 576, 1152");
}

// The modem-line seam: what the port was told, and what it reports.
std::vector<std::string> lineLog;
// Value serveStatus hands back as the modem status.
uint32_t servedStatus = 0;

// Logs each request by line name, indexing names by the OsModemLine value.
bool recordLine(int, OsModemLine line, bool on)
{
    static const char* const names[] = {"DTR", "RTS", "BREAK"};
    lineLog.push_back(std::string(names[line]) + (on ? " on" : " off"));
    return true;
}

bool serveStatus(int, uint32_t* status)
{
    *status = servedStatus;
    return true;
}

// Fails every line request, leaving EIO as the last errno.
bool failLine(int, OsModemLine, bool)
{
    OsSetLastErrno(EIO);
    return false;
}

void recordSleep(uint32_t ms)
{
    lineLog.push_back("sleep " + std::to_string(ms));
}

// Seam that logs line changes and serves servedStatus.
const OsModemLines recorder{recordLine, serveStatus};

TEST_F(SioPty, ModemLinesThroughTheSeam)
{
    lineLog.clear();
    OsSetModemLines(&recorder);
    // The sleep hook logs each requested pause, so its length shows in the log.
    OsSetSleepHook(recordSleep);
    {
        zSio sio;
        ASSERT_EQ(sio.Open(7, 0x480), 1u);
        // Opening raises DTR, then RTS.
        EXPECT_EQ(lineLog, (std::vector<std::string>{"DTR on", "RTS on"}));
        lineLog.clear();
        // An argument of 2 pulses the line (off, a 100 ms pause, on); 0 only drops it.
        EXPECT_EQ(sio.DropDtr(2), 1u);
        EXPECT_EQ(lineLog, (std::vector<std::string>{"DTR off", "sleep 100", "DTR on"}));
        lineLog.clear();
        EXPECT_EQ(sio.DropRts(0), 1u);
        EXPECT_EQ(sio.DropBreak(2), 1u);
        EXPECT_EQ(sio.DropBreak(0), 1u);
        EXPECT_EQ(lineLog, (std::vector<std::string>{"RTS off", "BREAK off", "sleep 100",
                                                     "BREAK on", "BREAK off"}));
        servedStatus = 0x10 | 0x40;
        // The served status comes back unchanged.
        EXPECT_EQ(sio.GetModemStatus(), 0x50u);
        lineLog.clear();
    }
    // Closing drops DTR.
    EXPECT_EQ(lineLog, (std::vector<std::string>{"DTR off"}));
}

TEST_F(SioPty, PseudoTerminalModemLinesAreNoOps)
{
    zSio sio;
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    EXPECT_EQ(sio.DropDtr(1), 1u);
    // Without a seam the pseudo-terminal accepts line changes and reports 0x30.
    EXPECT_EQ(sio.GetModemStatus(), 0x30u);
    EXPECT_EQ(sio.portProps.pseudoTerminal, 1u);
}

TEST_F(SioPty, FailingLineIsReported)
{
    static const OsModemLines failing{failLine, serveStatus};
    zSio sio;
    sio.quiet = 1;
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    // Installed after Open, so opening still succeeds; DropDtr then fails with code 1117 and
    // closes the port.
    OsSetModemLines(&failing);
    EXPECT_EQ(sio.DropDtr(1), 0u);
    EXPECT_EQ(str(sio.errText).rfind("Could not set DTR in the COM7. -- ", 0), 0u);
    EXPECT_EQ(sio.errCode, 1117u);
    EXPECT_EQ(sio.handleOpen, 0u);
}

TEST_F(SioPty, PortInUseIsAccessDenied)
{
    zSio first;
    ASSERT_EQ(first.Open(7, 0x480), 1u);
    zSio second;
    second.quiet = 1;
    // A second open of a port already held fails with code 5.
    EXPECT_EQ(second.Open(7, 0x480), 0u);
    EXPECT_EQ(second.GetErrorCode(), 5u);
    EXPECT_EQ(str(second.errText).rfind("Could not open COM7. -- ", 0), 0u);
}

TEST_F(SioPty, MissingPort)
{
    setenv("KDR_COM8", "/nonexistent/tty", 1);
    zSio sio;
    sio.quiet = 1;
    // A path that does not exist fails with code 2, and the text carries "(2.)".
    EXPECT_EQ(sio.Open(8, 0x480), 0u);
    EXPECT_EQ(sio.GetErrorCode(), 2u);
    EXPECT_EQ(str(sio.errText).rfind("Could not open COM8. -- ", 0), 0u);
    EXPECT_NE(str(sio.errText).find("(2.)"), std::string::npos);
    unsetenv("KDR_COM8");
    // Closing a port that never opened still reports success.
    EXPECT_EQ(sio.Close(), 1u);
}

TEST_F(SioPty, HangUpIsADeviceError)
{
    zSio sio;
    sio.quiet = 1;
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    // Closing the master hangs up the slave; the read fails with 1117 and its text lacks "(user
    // timeout)".
    close(master_);
    master_ = -1;
    char b[4];
    EXPECT_EQ(sio.Read(b, 4, 3, 100), 0u);
    EXPECT_EQ(sio.GetErrorCode(), 1117u);
    EXPECT_EQ(str(sio.errText).rfind("Could not read from the COM7. -- ", 0), 0u)
        << str(sio.errText);
}

TEST_F(SioPty, CloseTwice)
{
    zSio sio;
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    // Kept so the descriptor itself can be checked after Close.
    int fd = static_cast<int>(sio.handle);
    EXPECT_EQ(sio.Close(), 1u);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // the descriptor is gone
    EXPECT_EQ(sio.Close(), 1u);
    // A closed port never touches a descriptor number that may be reused.
    sio.quiet = 1;
    char b;
    EXPECT_EQ(sio.Read(&b, 1, 3, 0), 0u);
    // A read on the closed port fails with code 6.
    EXPECT_EQ(sio.GetErrorCode(), 6u);
}

// A filter that doubles every byte: the spill is served by the next Read.
u32 doubler(zDuplex*, u8*)
{
    // Returning 2 for each byte makes the port deliver it twice, as "aa" and "xxyy" show.
    return 2;
}

TEST_F(SioPty, ReceiveFilterSpillsIntoTheNextRead)
{
    zSio sio;
    ASSERT_EQ(sio.Open(7, 0x480), 1u);
    sio.rxFilter = doubler;
    Send("ab");
    char buf[8] = {0};
    // "aabb" exceeds the 2-byte buffer, so "bb" is held for the next Read.
    EXPECT_EQ(sio.Read(buf, 2, 1, 500), 2u);
    EXPECT_EQ(std::string(buf, 2), "aa");
    EXPECT_EQ(sio.Read(buf, 8, 3, 0), 2u);
    EXPECT_EQ(std::string(buf, 2), "bb");
    sio.txFilter = doubler;
    // Write reports the 4 bytes sent after filtering, not the 2 given.
    EXPECT_EQ(sio.Write("xy", 2, 0, 0), 4u);
    EXPECT_EQ(Drain(), "xxyy");
}

} // namespace
