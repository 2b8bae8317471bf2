// zTcpIp against our remote COM port server on 127.0.0.1, inside the private
// network namespace. The server forwards to one end of a socket pair; the
// test plays the device on the other end.
#include "ztcpip.h"

#include "childpid.h"
#include "rmtcomserver.h"
#include "netns_guard.h"
#include "osclock.h"
#include "oserror.h"
#include "osnet.h"
#include "rmtcomproxy.h"
#include "zucontext.h"
#include "zutest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

// Copies by pointer and length, so bytes after an embedded NUL are kept and EXPECT_EQ shows the
// text of a zString.
std::string str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// Four bytes, least significant first, the form of a frame's number fields: word(1152), 0x480,
// gives 0x80 0x04 0x00 0x00.
std::string word(u32 v)
{
    std::string w(4, '\0');
    for (int i = 0; i < 4; i++)
        w[i] = static_cast<char>(v >> (8 * i));
    return w;
}

// Bytes of a known pattern. The i / 251 term shifts it every 251 bytes, so it does not repeat
// every 256 and a lost or repeated piece shows. It holds 0x10 where 7i is 16 modulo 256: at i =
// 112, 784 & 0xFF = 0x10. Data built from it therefore always needs the DLE doubling.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Filled by recordSleep once it is installed as the sleep hook, so a test sees each delay asked
// for without waiting it out.
std::vector<u32> sleeps;

void recordSleep(uint32_t ms)
{
    sleeps.push_back(ms);
}

// Serves through an RmtComProxy on loopback whose local end is pair_[0]; the test reads and writes
// pair_[1] as if it were the device on the remote port.
class TcpIpProxy : public testing::Test
{
protected:
    // The proxy goes before the pair is closed, since pair_[0] was given to it as its local end.
    // Clearing the hook lets later tests sleep for real.
    void TearDown() override
    {
        proxy_.reset();
        for (int& fd : pair_)
            if (fd >= 0)
                close(fd);
        OsSetSleepHook(nullptr);
    }
    // Port 0 lets the system choose a free port; the URL is built from the one Port() reports. An
    // ASSERT here returns only from Serve, not from the test.
    void Serve(RmtComOptions o = {})
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
        o.port = 0;
        o.localFd = pair_[0];
        proxy_ = std::make_unique<RmtComProxy>(o);
        std::string why;
        ASSERT_TRUE(proxy_->Start(&why)) << why;
        url_ = "127.0.0.1:" + std::to_string(proxy_->Port());
    }
    // Connected and switched into emulation, as VokXLoad does with /RmtC.
    void Connect(zTcpIp& t)
    {
        // Open gives an empty text on success. WaitFrames(1) waits until the 'O' frame of
        // EmulateSio has reached the server.
        ASSERT_EQ(str(t.Open(zString(url_.c_str()), kTcpIpDefaultPort)), "");
        ASSERT_EQ(t.EmulateSio(1, 0, 1152), 1u);
        ASSERT_TRUE(proxy_->WaitFrames(1, 2000));
    }
    void DeviceSend(const std::string& bytes)
    {
        // The server reads these bytes as the device's output and frames them to the client.
        ASSERT_EQ(write(pair_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the server handed the device, until count bytes or ms of quiet.
    std::string DeviceTake(size_t count, int ms = 2000)
    {
        std::string got;
        char buf[65536];
        while (got.size() < count) {
            pollfd p{pair_[1], POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                break;
            ssize_t n = read(pair_[1], buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // Picks frames of one type letter from everything the server has received, in arrival order.
    std::vector<RmtComFrame> FramesOf(char type)
    {
        std::vector<RmtComFrame> out;
        for (const RmtComFrame& f : proxy_->Frames())
            if (f.type == type)
                out.push_back(f);
        return out;
    }

    std::unique_ptr<RmtComProxy> proxy_;
    int pair_[2] = {-1, -1};
    std::string url_;
};

// Connection and control frames -------------------------------------------

TEST_F(TcpIpProxy, OpenFrameThenControlFramesUnderEmulation)
{
    Serve();
    zTcpIp t;
    t.quiet = 1;
    ASSERT_EQ(str(t.Open(zString(url_.c_str()), kTcpIpDefaultPort)), "");
    // 0 while connected. The other tests show 1 after the server closed and 2 after a local Close
    // or a failed Open.
    EXPECT_EQ(t.linkClosed, 0u);
    // A plain stream has no port: nothing goes out for the lines.
    EXPECT_EQ(t.SetFc(2), 0u);
    // Before EmulateSio both calls give 0 and send nothing.
    EXPECT_EQ(t.DropDtr(1), 0u);
    // No /Com: port 0, and 115,200 baud as 1152.
    ASSERT_EQ(t.EmulateSio(1, 0, 1152), 1u);
    // One frame only, the 'O', whose payload is the port word then the baud word.
    ASSERT_TRUE(proxy_->WaitFrames(1, 2000));
    std::vector<RmtComFrame> frames = proxy_->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 'O');
    EXPECT_EQ(frames[0].payload, word(0) + word(1152));

    sleeps.clear();
    OsSetSleepHook(recordSleep);
    EXPECT_EQ(t.SetFc(2), 1u);
    EXPECT_EQ(t.DropDtr(2), 1u);
    EXPECT_EQ(t.DropRts(1), 1u);
    EXPECT_EQ(t.DropBreak(0), 1u);
    // Across the four calls exactly one 100 ms sleep is asked for; the hook records it instead of
    // sleeping.
    EXPECT_EQ(sleeps, std::vector<u32>{100});
    ASSERT_TRUE(proxy_->WaitFrames(6, 2000));
    frames = proxy_->Frames();
    ASSERT_EQ(frames.size(), 6u);
    // After the 'O' frame: one 'F' with the mode word, then 'R' frames of a line letter and its
    // new level. DropDtr(2) gives DTR low then high, DropRts(1) RTS high, DropBreak(0) break low.
    const std::pair<char, std::string> want[] = {
        {'F', word(2)},
        {'R', std::string("D\0\0\0", 4)},
        {'R', std::string("D\1\0\0", 4)},
        {'R', std::string("R\1\0\0", 4)},
        {'R', std::string("B\0\0\0", 4)},
    };
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(frames[i + 1].type, want[i].first) << i;
        EXPECT_EQ(frames[i + 1].payload, want[i].second) << i;
    }
    // The server's own record of the lines after the frames: DTR and RTS set.
    EXPECT_EQ(proxy_->Lines(), RmtComProxy::kLineDtr | RmtComProxy::kLineRts);
    // No 'S' frame has come, so the status read back is 0.
    EXPECT_EQ(t.GetModemStatus(), 0u);
    EXPECT_EQ(t.GetErrorCode(), 0u);
}

// Collected by the dump hooks below. They are global, and the test clears them before setting the
// hooks.
std::string rxDumped, txDumped;

void rxDumpHook(const u8* b, u32 n)
{
    rxDumped.append(reinterpret_cast<const char*>(b), n);
}

void txDumpHook(const u8* b, u32 n)
{
    txDumped.append(reinterpret_cast<const char*>(b), n);
}

TEST_F(TcpIpProxy, DataBothWaysAndTheDumpsSeeOnlyData)
{
    Serve();
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    rxDumped.clear();
    txDumped.clear();
    t.rxDump = rxDumpHook;
    t.txDump = txDumpHook;
    EXPECT_EQ(t.Write("AT\r", 3, 0, 0), 3u);
    EXPECT_EQ(DeviceTake(3), "AT\r");
    // Three bytes written in one call make one 'D' frame.
    EXPECT_EQ(FramesOf('D').size(), 1u);
    DeviceSend("AT\r\nOK\r\n");
    EXPECT_EQ(t.WaitFor("OK", 0, 1, 2000), 1u);
    // The dumps hold only data bytes, never the DLE framing around them.
    EXPECT_EQ(txDumped, "AT\r");
    EXPECT_EQ(rxDumped, "AT\r\nOK\r\n");
    EXPECT_EQ(str(t.GetDeviceName()).rfind("0://", 0), 0u);
    EXPECT_EQ(t.Close(), 1u);
    // After a local Close the server sees the end and linkClosed becomes 2.
    EXPECT_TRUE(proxy_->WaitDisconnected(2000));
    EXPECT_EQ(t.linkClosed, 2u);
}

// A server that splits, pads and garbles its framing -----------------------

struct FaultCase {
    const char* name;
    // Bytes per TCP segment the server sends; 0 in the Plain row, the only row without splitting
    // or faults.
    size_t segment;
    bool badLengths;
    bool junk;
    // Largest payload of one data frame the server builds.
    size_t frameMax;
};

class TcpIpFaults : public TcpIpProxy, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(TcpIpFaults, DataArrivesWholeAndAlone)
{
    const FaultCase& c = GetParam();
    RmtComOptions o;
    o.segment = c.segment;
    o.badLengths = c.badLengths;
    o.junk = c.junk;
    o.dataFrameMax = c.frameMax;
    Serve(o);
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    // pattern(300) has a DLE at index 112, and the DLE DLE 'D' looks like a frame header inside
    // the data, so the server's doubling and the client's undoing of it are both exercised. "D"
    // stands as a separate literal because a hex escape takes every hex digit after \x, 'D'
    // included.
    std::string data = pattern(300) +
                       "\x10\x10"
                       "D" +
                       pattern(40);
    proxy_->SendData(data);
    std::string got(data.size(), '\0');
    // Mode 1 with 5000 ms must deliver all 343 bytes, however the frames were cut.
    EXPECT_EQ(t.Read(got.data(), static_cast<u32>(got.size()), 1, 5000), data.size());
    EXPECT_EQ(got, data);
    EXPECT_EQ(t.GetErrorCode(), 0u) << str(t.errText);
    // Nothing more: the padding and the bad headers were dropped.
    char extra;
    // Mode 3 with 0 ms returns what is waiting: nothing.
    EXPECT_EQ(t.Read(&extra, 1, 3, 0), 0u);
    // Idle means no half-read frame was left behind by junk or a bad length.
    EXPECT_EQ(t.RxMachine().GetState(), zSioRxMachine::State::kIdle);
}

// Columns are name, segment, badLengths, junk, frameMax. In FramesOverSegments, 343 bytes go as 49
// frames of 7 over 5-byte segments, so headers and payloads cross segment edges.
INSTANTIATE_TEST_SUITE_P(Servers, TcpIpFaults,
                         testing::Values(FaultCase{"Plain", 0, false, false, 5120},
                                         FaultCase{"ByteSegments", 1, false, false, 64},
                                         FaultCase{"FramesOverSegments", 5, false, false, 7},
                                         FaultCase{"BadLengths", 0, true, false, 50},
                                         FaultCase{"JunkBetweenFrames", 3, false, true, 50},
                                         FaultCase{"Everything", 2, true, true, 33}),
                         [](const testing::TestParamInfo<FaultCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(TcpIpProxy, DleCodesInTheDataAreFiltered)
{
    Serve();
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    // Static, so the lambda needs no capture to reach it.
    static std::string codes;
    codes.clear();
    t.onDleCode = [](u8 code) { codes += static_cast<char>(code); };
    // DLE DLE stands for one 0x10 data byte. DLE followed by another byte is a code: it is taken
    // out of the data and given to onDleCode.
    DeviceSend("O\x10\x03K\x10\x10");
    char buf[3] = {0};
    EXPECT_EQ(t.Read(buf, 3, 1, 2000), 3u);
    EXPECT_EQ(std::string(buf, 3), "OK\x10");
    EXPECT_EQ(codes, "\x03");
}

// 'E' and 'S' frames -------------------------------------------------------

TEST_F(TcpIpProxy, ErrorFrameIsRecordedCleanAndStatusClearsIt)
{
    Serve();
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    proxy_->SendError(1234, std::string("Port\x07 COM3\0busy\r\n", 17));
    // The data after it gives Read a reason to return; the 'E' frame is handled on the way.
    proxy_->SendData("a");
    char b = 0;
    EXPECT_EQ(t.Read(&b, 1, 1, 2000), 1u);
    EXPECT_EQ(b, 'a');
    EXPECT_EQ(t.GetErrorCode(), 1234u);
    EXPECT_EQ(str(t.errText), "Port? COM3?busy");
    // The channel stays up: the server spoke, the link did not fail.
    EXPECT_EQ(t.handleOpen, 1u);
    // An 'S' frame clears both the error code and its text and stores the status word.
    proxy_->SendStatus(0x30);
    proxy_->SendData("b");
    EXPECT_EQ(t.Read(&b, 1, 1, 2000), 1u);
    EXPECT_EQ(b, 'b');
    EXPECT_EQ(t.GetErrorCode(), 0u);
    EXPECT_EQ(str(t.errText), "");
    EXPECT_EQ(t.modemStatus, 0x30u);
}

TEST_F(TcpIpProxy, StatusAnswersTheLines)
{
    RmtComOptions o;
    // The server answers each line change with an 'S' frame.
    o.statusOnLine = true;
    Serve(o);
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    EXPECT_EQ(t.DropRts(1), 1u);
    EXPECT_EQ(t.DropDtr(1), 1u);
    char b;
    // Only pumps the receive side so the 'S' frames are handled; the result is ignored.
    t.Read(&b, 1, 3, 400);
    // RTS and DTR raised come back as CTS and DSR.
    EXPECT_EQ(t.modemStatus, RmtComProxy::kCts | RmtComProxy::kDsr);
}

TEST_F(TcpIpProxy, ShortErrorFrameIsDropped)
{
    Serve();
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    // Length 3 is shorter than the 4-byte code word, so the frame is dropped whole. Its three
    // bytes are skipped as payload, and the "ok" after it still arrives.
    proxy_->SendRaw(std::string("\x10"
                                "E\x03\x00"
                                "abc",
                                7));
    proxy_->SendData("ok");
    char buf[2];
    EXPECT_EQ(t.Read(buf, 2, 1, 2000), 2u);
    EXPECT_EQ(std::string(buf, 2), "ok");
    EXPECT_EQ(t.GetErrorCode(), 0u);
}

TEST_F(TcpIpProxy, ServerErrorEndsANonQuietChannel)
{
    // Without quiet, an 'E' frame ends the process with exit code 2 and the server's text,
    // trailing CR LF gone.
    EXPECT_REPORT_EXIT(
        {
            RmtComOptions o;
            o.errorOnOpen = true;
            o.openErrorCode = 2;
            o.openErrorText = "Cannot open COM1\r\n";
            Serve(o);
            zTcpIp t;
            Connect(t);
            char b;
            t.Read(&b, 1, 1, 2000);
        },
        2, "Cannot open COM1");
}

// Time-outs ------------------------------------------------------------------

TEST_F(TcpIpProxy, QuietReadTimeoutClosesTheSocket)
{
    Serve();
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    // Used as the time limit when Read is given 0 ms in mode 0.
    t.defaultTmo = 400;
    DeviceSend("ab");
    char buf[4];
    // Two of four bytes come before the limit: mode 0 returns them, then sets error 21 and closes
    // the socket.
    EXPECT_EQ(t.Read(buf, 4, 0, 0), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_EQ(t.GetErrorCode(), 21u);
    EXPECT_EQ(str(t.errText), "User timeout to Read TCP data");
    EXPECT_EQ(t.handleOpen, 0u);
    // Closed, not forgotten: the server sees the end.
    EXPECT_TRUE(proxy_->WaitDisconnected(2000));
    // Later reads end at once and keep the first error.
    EXPECT_EQ(t.Read(buf, 4, 0, 0), 0u);
    EXPECT_EQ(str(t.errText), "User timeout to Read TCP data");
}

TEST_F(TcpIpProxy, ModeThreeReturnsWhatCameWithoutError)
{
    Serve();
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    DeviceSend("ab");
    char buf[4];
    // Mode 3 returns the 2 waiting bytes, and mode 2 with 0 ms returns nothing. Neither is an
    // error and the socket stays open.
    EXPECT_EQ(t.Read(buf, 4, 3, 400), 2u);
    EXPECT_EQ(t.Read(buf, 4, 2, 0), 0u);
    EXPECT_EQ(t.GetErrorCode(), 0u);
    EXPECT_EQ(t.handleOpen, 1u);
}

TEST_F(TcpIpProxy, ReadTimeoutIsFatalWhenNotQuiet)
{
    // The same timeout, not quiet, ends the process with code 2.
    EXPECT_REPORT_EXIT(
        {
            Serve();
            zTcpIp t;
            Connect(t);
            t.defaultTmo = 200;
            char b;
            t.Read(&b, 1, 0, 0);
        },
        2, "User timeout to Read TCP data");
}

TEST_F(TcpIpProxy, ServerClosingDuringAReadEndsIt)
{
    Serve();
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    proxy_->SendData("abc");
    proxy_->Disconnect();
    char buf[10];
    // The bytes sent before the server closed still arrive. linkClosed 1 marks a close by the
    // peer, with no error code.
    EXPECT_EQ(t.Read(buf, 10, 0, 0), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(t.linkClosed, 1u);
    EXPECT_EQ(t.GetErrorCode(), 0u);
    u32 start = OsTickCount();
    EXPECT_EQ(t.Read(buf, 10, 0, 0), 0u);
    // After the close a read returns at once, well under any time-out.
    EXPECT_LT(OsTickCount() - start, 1000u);
    zString line;
    EXPECT_EQ(t.ReadLn(line, 0, 0), 0u);
    // ReadLn after the close gives 0 and names itself in the text.
    EXPECT_EQ(str(t.errText), "Link was closed while (ReadLn) ReadLn");
}

// A peer that takes the connection and never reads.
struct DeafServer {
    DeafServer()
    {
        listen = OsSocketCreate(OS_SOCK_STREAM);
        OsSocketBind(listen, 0x0100007F, 0);
        OsSocketListen(listen, 1);
        u32 ip;
        OsSocketLocalAddress(listen, &ip, &port);
    }
    ~DeafServer()
    {
        if (peer != OS_INVALID_SOCKET)
            OsSocketClose(peer);
        OsSocketClose(listen);
    }
    void Accept() { peer = OsSocketAccept(listen, nullptr, nullptr); }
    std::string Url() { return "127.0.0.1:" + std::to_string(zSwap16(port)); }
    OsSocket listen = OS_INVALID_SOCKET;
    OsSocket peer = OS_INVALID_SOCKET;
    u16 port = 0;
};

TEST(TcpIpWrite, TimeoutOfAPlainStream)
{
    DeafServer deaf;
    // 48 MiB, far more than the socket buffers take, so the write must stop part way.
    const std::string big(48u << 20, 'x');
    for (u32 mode : {0u, 3u}) {
        SCOPED_TRACE(mode);
        zTcpIp t;
        t.quiet = 1;
        ASSERT_EQ(str(t.Open(zString(deaf.Url().c_str()), 0)), "");
        deaf.Accept();
        t.defaultTmo = 600;
        u32 sent = t.Write(big.data(), static_cast<u32>(big.size()), mode, 600);
        EXPECT_GT(sent, 0u);
        EXPECT_LT(sent, big.size());
        if (mode == 0) {
            // Mode 0 makes the stalled write a timeout, error 21, and closes the socket.
            EXPECT_EQ(t.GetErrorCode(), 21u);
            EXPECT_EQ(str(t.errText), "User timeout to Write TCP data");
            EXPECT_EQ(t.handleOpen, 0u);
        } else {
            // Without emulation a short write in mode 3 is no error.
            EXPECT_EQ(t.GetErrorCode(), 0u);
            EXPECT_EQ(t.handleOpen, 1u);
        }
        // Closed so the next pass's Accept takes a fresh connection; the backlog holds only one.
        OsSocketClose(deaf.peer);
        deaf.peer = OS_INVALID_SOCKET;
    }
}

// Big writes -----------------------------------------------------------------

TEST_F(TcpIpProxy, WritesAreFramedWithoutWrappingTheLength)
{
    Serve();
    zTcpIp t;
    t.quiet = 1;
    Connect(t);
    struct Row {
        size_t count;
        std::vector<size_t> frames;
    };
    // A frame's length field stops at 65535, so bigger writes are cut there: 140000 = 2 × 65535 +
    // 8930.
    const Row rows[] = {
        {11520, {11520}},
        {65535, {65535}},
        {65536, {65535, 1}},
        {140000, {65535, 65535, 8930}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.count);
        size_t before = FramesOf('D').size();
        std::string data = pattern(r.count);
        std::string got;
        // The device reads while Write runs; without a reader the buffers would fill and the write
        // would stall.
        std::thread device([&] { got = DeviceTake(r.count); });
        EXPECT_EQ(t.Write(data.data(), static_cast<u32>(data.size()), 0, 0), r.count);
        device.join();
        EXPECT_TRUE(got == data);
        std::vector<RmtComFrame> d = FramesOf('D');
        std::vector<size_t> sizes;
        for (size_t i = before; i < d.size(); i++)
            sizes.push_back(d[i].payload.size());
        EXPECT_EQ(sizes, r.frames);
    }
    EXPECT_EQ(t.GetErrorCode(), 0u);
}

// Opening and naming ----------------------------------------------------------

TEST(TcpIpOpen, FailuresCarryTheSocketLayersNumbersAndTexts)
{
    // A port nobody listens on.
    OsSocket s = OsSocketCreate(OS_SOCK_STREAM);
    // A port is bound and then released, so nothing listens on it when the connect follows.
    ASSERT_TRUE(OsSocketBind(s, 0x0100007F, 0));
    u32 ip;
    u16 port;
    ASSERT_TRUE(OsSocketLocalAddress(s, &ip, &port));
    OsSocketClose(s);
    std::string url = "127.0.0.1:" + std::to_string(zSwap16(port));
    {
        zTcpIp t;
        t.quiet = 1;
        std::string text = str(t.Open(zString(url.c_str()), 0));
        // 10061 is the code for a refused connection; the returned text and errText match.
        EXPECT_EQ(t.GetErrorCode(), 10061u);
        EXPECT_EQ(str(t.errText), text);
        EXPECT_EQ(text.rfind("Could not connect to '0://", 0), 0u) << text;
        std::string tail = ":" + std::to_string(zSwap16(port)) + "/' -- Connection refused.";
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        EXPECT_EQ(t.handleOpen, 0u);
        EXPECT_EQ(t.linkClosed, 2u);
    }
    {
        zTcpIp t;
        t.quiet = 1;
        // The port part is not a number, and no service has that name.
        std::string text = str(t.Open("unit7:abc", 0));
        EXPECT_EQ(text.rfind("Bad URL \"unit7:abc\" -- Could not resolve port name 'abc' -- ", 0),
                  0u)
            << text;
        EXPECT_NE(t.GetErrorCode(), 0u);
    }
    {
        // Never connected: reads and writes say so.
        zTcpIp r, w;
        r.quiet = w.quiet = 1;
        char b;
        // Never opened: both calls return 0 with code 10057, not connected.
        EXPECT_EQ(r.Read(&b, 1, 0, 0), 0u);
        EXPECT_EQ(r.GetErrorCode(), 10057u);
        EXPECT_EQ(str(r.errText), "zTcpIp::Read() Select() error -- Socket is not connected.");
        EXPECT_EQ(w.Write("x", 1, 0, 0), 0u);
        EXPECT_EQ(str(w.errText), "zTcpIp::Write() Select() error -- Socket is not connected.");
    }
    // Not quiet, the same refused connect ends the process with code 2.
    EXPECT_REPORT_EXIT(
        {
            zTcpIp t;
            t.Open(zString(url.c_str()), 0);
        },
        2, "Could not connect to '.*' -- Connection refused\\.");
}

TEST_F(TcpIpProxy, OpeningTwiceIsInternal)
{
    // A second Open on a connected channel ends with code 3, not the 2 of a failed link.
    EXPECT_REPORT_EXIT(
        {
            Serve();
            zTcpIp t;
            Connect(t);
            t.Open(zString(url_.c_str()), 0);
        },
        3, "zTcpIp::Open - connection already established");
}

TEST(TcpIpNames, PortsAndAddresses)
{
    // Ports go in network order. A known one gives its service name, any other its decimal number,
    // 0 included.
    EXPECT_EQ(str(zPortToService(zSwap16(80))), "http");
    EXPECT_EQ(str(zPortToService(zSwap16(4023))), "4023");
    EXPECT_EQ(str(zPortToService(0)), "0");
    zTTcpAddr a;
    a.ip = 0x0100007F;
    a.port = zSwap16(4023);
    a.path = "cfg";
    std::string name = str(zAddrToName(a));
    EXPECT_TRUE(name == "0://localhost:4023/cfg" || name == "0://127.0.0.1:4023/cfg") << name;
    zTcpIp t;
    EXPECT_EQ(str(t.GetErrorName(10060)), "Connection timed out.");
}

// The server's own local channels: a Unix socket and a pseudo-terminal,
// opened at the 'O' frame.
TEST(TcpIpLocalChannel, UnixSocketAndPseudoTerminal)
{
    // The socket lives in a fresh directory of its own, removed at the end.
    char dir[] = "/tmp/kdr-rmtcom-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string sockPath = std::string(dir) + "/unit.sock";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", sockPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int master = -1, slave = -1;
    char ptyName[256];
    ASSERT_EQ(openpty(&master, &slave, ptyName, nullptr, nullptr), 0);
    // Kept open, so the master never sees a hang-up between the server's
    // opens; the raw mode stops the line discipline echoing.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    for (bool viaUnix : {true, false}) {
        SCOPED_TRACE(viaUnix ? "unix socket" : "pseudo-terminal");
        RmtComOptions o;
        o.port = 0;
        // A "unix:" prefix names a socket path; otherwise the text is the terminal's path.
        o.local = viaUnix ? "unix:" + sockPath : std::string(ptyName);
        RmtComProxy proxy(o);
        std::string why;
        ASSERT_TRUE(proxy.Start(&why)) << why;
        std::string url = "127.0.0.1:" + std::to_string(proxy.Port());
        zTcpIp t;
        t.quiet = 1;
        ASSERT_EQ(str(t.Open(zString(url.c_str()), 0)), "");
        // The server opens its local channel only at the 'O' frame, so the socket is accepted
        // after EmulateSio.
        ASSERT_EQ(t.EmulateSio(1, 1, 1152), 1u);
        // For the terminal, the master is the device's end; it is closed once, after the loop.
        int device = viaUnix ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : master;
        ASSERT_GE(device, 0);
        EXPECT_EQ(t.Write("up", 2, 0, 0), 2u);
        char got[2] = {0};
        pollfd p{device, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        EXPECT_EQ(read(device, got, 2), 2);
        EXPECT_EQ(std::string(got, 2), "up");
        ASSERT_EQ(write(device, "down", 4), 4);
        char buf[4] = {0};
        EXPECT_EQ(t.Read(buf, 4, 1, 2000), 4u);
        EXPECT_EQ(std::string(buf, 4), "down");
        EXPECT_EQ(t.GetErrorCode(), 0u) << str(t.errText);
        t.Close();
        EXPECT_TRUE(proxy.WaitDisconnected(2000));
        if (viaUnix)
            close(device);
    }
    close(master);
    close(slave);
    close(listener);
    unlink(sockPath.c_str());
    rmdir(dir);
}

// The server cannot open its own channel. Its error comes back as an 'E' frame: the errno as the
// code, and a text naming the path.
TEST(TcpIpLocalChannel, APortTheServerCannotOpenIsItsError)
{
    RmtComOptions o;
    o.port = 0;
    o.local = "/nonexistent/tty";
    RmtComProxy proxy(o);
    std::string why;
    ASSERT_TRUE(proxy.Start(&why)) << why;
    std::string url = "127.0.0.1:" + std::to_string(proxy.Port());
    zTcpIp t;
    t.quiet = 1;
    ASSERT_EQ(str(t.Open(zString(url.c_str()), 0)), "");
    ASSERT_EQ(t.EmulateSio(1, 1, 1152), 1u);
    char b;
    EXPECT_EQ(t.Read(&b, 1, 3, 600), 0u);
    EXPECT_EQ(t.GetErrorCode(), static_cast<u32>(ENOENT));
    EXPECT_EQ(str(t.errText).rfind("Cannot open /nonexistent/tty: ", 0), 0u) << str(t.errText);
}

// The server as a program ------------------------------------------------------

TEST(TcpIpProgram, EchoesThroughAFaultyServer)
{
    ChildPid child;
    std::string printed;
    // Starts the server program with echo, 3-byte segments, junk and bad lengths. The URL is empty
    // on failure, with the program's output in printed.
    const std::string url = StartRmtComServer(
        KDR_RMTCOM_PROGRAM, {"--echo", "--once", "--segment", "3", "--junk", "--bad-lengths"},
        child, &printed);
    ASSERT_NE(url, "") << printed;
    {
        zTcpIp t;
        t.quiet = 1;
        ASSERT_EQ(str(t.Open(zString(url.c_str()), 0)), "");
        // Port 3 at 9600 baud, as 96.
        ASSERT_EQ(t.EmulateSio(1, 3, 96), 1u);
        // The DLE at the end must survive doubling both ways through the faulty framing.
        EXPECT_EQ(t.Write("ping\x10", 5, 0, 0), 5u);
        char buf[5] = {0};
        EXPECT_EQ(t.Read(buf, 5, 1, 5000), 5u);
        EXPECT_EQ(std::string(buf, 5), "ping\x10");
        EXPECT_EQ(t.Close(), 1u);
    }
    // After the client closes, the child must exit on its own with status 0.
    int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
