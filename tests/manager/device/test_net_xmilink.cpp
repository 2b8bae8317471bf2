// The link thread, the transport and the XMI client end to end over UDP on
// loopback, against a scripted unit on 127.0.0.2:20070.
#include "kdrglobals.h"
#include "kdrmain.h"
#include "linktestutil.h"
#include "reportcapture.h"
#include "tguicmdqueue.h"
#include "tiothread.h"
#include "tlowlogthread.h"
#include "tpublishedsettings.h"
#include "ttransport.h"
#include "txmi.h"
#include "xmitestpeer.h"
#include "zfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace xmitest;
using linktest::FastClock;
using linktest::WaitUntil;
using reportcapture::Capture;
using reportcapture::TakePosts;

namespace
{

constexpr u32 kUnit = Ip(127, 0, 0, 2);

class Udp : public ::testing::Test
{
protected:
    // Clearing AppClosing and InterfaceChanged matters because several tests set them, and a stale
    // flag would abort the next test's link set-up at once.
    void SetUp() override
    {
        ASSERT_TRUE(OsNetStartup());
        AppClosing = 0;
        InterfaceChanged = 0;
        PublishedSettings.lapdLog = false;
        socket_ = OsSocketCreate(OS_SOCK_DGRAM);
        ASSERT_NE(socket_, OS_INVALID_SOCKET);
        // Port 0 lets the system pick a free port; the next line reads it back into port_, which
        // tests use as the destination for stray datagrams and to check the source of the XID.
        ASSERT_TRUE(OsSocketBind(socket_, Ip(127, 0, 0, 1), 0));
        ASSERT_TRUE(OsSocketLocalAddress(socket_, nullptr, &port_));
        // Discards posts left by earlier tests, so tests that count posts start from none.
        TakePosts();
    }
    void TearDown() override
    {
        // Resetting the flags here as well undoes the AppClosing and InterfaceChanged set by the
        // abort tests, even when an assertion ends the test early.
        OsSocketClose(socket_);
        AppClosing = 0;
        InterfaceChanged = 0;
        TakePosts();
    }

    // A unit that answers the basic requests, and the transport to it.
    void StartUnit() { peer.onPacket = &AnswerBasics; }
    // The TTransport constructor runs the whole link set-up before returning, so callers read
    // TTransportStatus right after: 0 with the link up, 1 on failure. Timing tests measure the
    // duration of this call.
    std::unique_ptr<TTransport> Open()
    {
        return std::make_unique<TTransport>(TRANSPORT_UDP, nullptr, kUnit, socket_, GuiCmdQueue);
    }

    OsSocket socket_ = OS_INVALID_SOCKET;
    u16 port_ = 0;
    // The scripted unit; it is a member, so it outlives locals of the test body and is destroyed
    // only after them.
    XmiTestPeer peer;
};

// Sequence numbers of the requests the peer received with the given class and function, in arrival
// order; tests use the count to see that a request left, and the values to check numbering.
std::vector<u8> Requests(XmiTestPeer& peer, u16 cls, u16 function)
{
    std::vector<u8> s;
    for (auto& p : peer.Received())
        if (p.h.cls == cls && p.h.function == function)
            s.push_back(p.h.sequence);
    return s;
}

} // namespace

// The io thread must stay silent until SetUdp supplies address and socket; the 150 ms pause with a
// zero-timeout poll shows nothing was queued before that.
TEST_F(Udp, FirstXidGoesOutOnlyOnceTheUnitIsSet)
{
    OsSocket unit = OsSocketCreate(OS_SOCK_DGRAM);
    ASSERT_TRUE(OsSocketBind(unit, kUnit, Port(20070)));
    {
        TIoThread io(GuiCmdQueue);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(OsSocketWait(unit, false, 0), 0);
        io.SetUdp(kUnit, socket_);
        // Up to 2 s for the first frame after SetUdp; it must come from the fixture socket's
        // address and port.
        ASSERT_EQ(OsSocketWait(unit, false, 2000), 1);
        u8 frame[256];
        u32 from = 0;
        u16 fromPort = 0;
        i32 n = OsSocketRecvFrom(unit, frame, sizeof frame, &from, &fromPort);
        ASSERT_GE(n, 4);
        EXPECT_EQ(from, Ip(127, 0, 0, 1));
        EXPECT_EQ(fromPort, port_);
        EXPECT_EQ(frame[0], 'L');
        // The low five bits of the second byte hold the frame type, and bit 0x40 marks a command
        // rather than a response.
        EXPECT_EQ(frame[1] & 0x1F, LAPZU_XID);
        EXPECT_NE(frame[1] & 0x40, 0); // a command
        // Terminate and WaitFor end the thread inside the scope, before the unit socket is closed
        // below.
        io.Terminate();
        io.WaitFor();
    }
    OsSocketClose(unit);
}

// A reset reply returns 1 and an echo returns its argument, so return values show the round trip.
// The hardware version string is 14 characters plus its terminating zero, giving length 15.
TEST_F(Udp, LinkComesUpAndRequestsAreAnswered)
{
    Capture warnings;
    StartUnit();
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    EXPECT_EQ(transport->ErrorText().GetLen(), 0u);
    EXPECT_EQ(transport->LinkError(), 0u);
    TXmi xmi(transport.get());
    EXPECT_EQ(
        xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_RESET, 0, Xfc_CtlReply, XMI_CTL_RESET, nullptr, 0, 0),
        1u);
    EXPECT_EQ(xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_ECHO, 0x1234, Xfc_CtlReply, XMI_CTL_ECHO, nullptr,
                              0, 0),
              0x1234u);
    EXPECT_FALSE(xmi.XmiFailed());
    xmi.XmiTransact(0, Xfc_Svc, XMI_SVC_HW_VERSION, 0, Xfc_SvcReply, XMI_SVC_HW_VERSION, nullptr, 0,
                    0);
    EXPECT_STREQ(reinterpret_cast<const char*>(xmi.XmiReplyData()), "KD.01.02.03.04");
    EXPECT_EQ(xmi.XmiReplyLength(), 15u);
    // Without waiting: sent, 0 at once.
    EXPECT_EQ(
        xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_ECHO, 7, Xfc_CtlReply, XMI_CTL_ECHO, nullptr, 0, 1),
        0u);
    // Two echo requests in all: 0x1234 waited for, and 7 sent without waiting, which reaches the
    // peer later.
    EXPECT_TRUE(WaitUntil([&] { return Requests(peer, Xfc_Ctl, XMI_CTL_ECHO).size() == 2; }));
    // On failure the first captured warning text is printed with the assertion.
    EXPECT_EQ(warnings.Size(), 0u) << warnings.Texts()[0];
}

// Sequences seen by the peer start at 1 and skip 0 when they wrap: request i (1-based) carries i
// up to 255, then i-255. Request 256 carries 1, request 300 carries 45, so the next post is 46.
// The unit's replies wrap likewise, and no warning may result.
TEST_F(Udp, NumberingRunsPast255BothWays)
{
    Capture warnings;
    StartUnit();
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    TXmi xmi(transport.get());
    for (u32 i = 1; i <= 300; i++)
        ASSERT_EQ(
            xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_ECHO, i, Xfc_CtlReply, XMI_CTL_ECHO, nullptr, 0, 0),
            i);
    std::vector<u8> s = Requests(peer, Xfc_Ctl, XMI_CTL_ECHO);
    ASSERT_EQ(s.size(), 300u);
    EXPECT_EQ(s[254], 255);
    EXPECT_EQ(s[255], 1);
    EXPECT_EQ(s[299], 45);
    EXPECT_EQ(xmi.NextPostSequence(), 46);
    EXPECT_EQ(warnings.Size(), 0u);
}

// The peer answers echo 3 with sequence 5 instead of 3, so one warning names 5/3. Echoes 4 and 5
// then bring no second warning, so the client takes up the unit's count after the mismatch.
TEST_F(Udp, OutOfStepUnitGivesOneWarningAndResetRestartsTheCount)
{
    Capture warnings;
    peer.onPacket = [](XmiTestPeer& p, const Packet& req) {
        // The unit skips two numbers once, before its answer to echo 3.
        if (req.h.cls == Xfc_Ctl && req.h.function == XMI_CTL_ECHO && req.h.argument == 3) {
            // Each call consumes one number from the peer's XMIA counter without sending it.
            p.NextSequence(XMI_ID_XMIA);
            p.NextSequence(XMI_ID_XMIA);
        }
        AnswerBasics(p, req);
    };
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    TXmi xmi(transport.get());
    for (u32 i = 1; i <= 5; i++)
        ASSERT_EQ(
            xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_ECHO, i, Xfc_CtlReply, XMI_CTL_ECHO, nullptr, 0, 0),
            i);
    ASSERT_EQ(warnings.Size(), 1u);
    EXPECT_EQ(warnings.Texts()[0], "Bad 'XmiA' reply sequence 5/3");
    // The reset's reply carries 1 again, the next answer 2: both in step.
    EXPECT_EQ(
        xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_RESET, 0, Xfc_CtlReply, XMI_CTL_RESET, nullptr, 0, 0),
        1u);
    EXPECT_EQ(
        xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_ECHO, 9, Xfc_CtlReply, XMI_CTL_ECHO, nullptr, 0, 0),
        9u);
    EXPECT_EQ(warnings.Size(), 1u);
}

TEST_F(Udp, DatagramsFromAnotherAddressAreIgnored)
{
    StartUnit();
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    TXmi xmi(transport.get());
    // A stranger sends a DISC command and junk to the session's port.
    OsSocket stranger = OsSocketCreate(OS_SOCK_DGRAM);
    ASSERT_TRUE(OsSocketBind(stranger, Ip(127, 0, 0, 3), Port(20070)));
    const u8 disc[4] = {'L', static_cast<u8>(LAPZU_DISC | 0x60), 0, 0};
    const u8 junk[7] = {'L', 5, 1, 2, 3, 4, 5};
    for (int i = 0; i < 5; i++) {
        OsSocketSendTo(stranger, disc, 4, Ip(127, 0, 0, 1), port_);
        OsSocketSendTo(stranger, junk, 7, Ip(127, 0, 0, 1), port_);
    }
    // Gives the io thread time to read the stray datagrams before the echo.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(
        xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_ECHO, 77, Xfc_CtlReply, XMI_CTL_ECHO, nullptr, 0, 0),
        77u);
    EXPECT_EQ(transport->LinkError(), 0u);
    EXPECT_TRUE(transport->IoThread()->LinkActive());
    EXPECT_EQ(peer.Links(), 1u);
    OsSocketClose(stranger);
}

// FastClock(10) runs link timers ten times fast, so real milliseconds times 10 give link time. The
// expected nine one-second periods make 9000, checked within 8000 to 15000 to allow scheduling
// slack.
TEST_F(Udp, SilentUnitFailsTheAttempt)
{
    FastClock fast(10);
    auto t0 = std::chrono::steady_clock::now();
    auto transport = Open();
    u32 scaled = linktest::MsSince(t0) * 10;
    EXPECT_EQ(transport->TTransportStatus(), 1u);
    // After a failed set-up the transport keeps no io thread.
    EXPECT_STREQ(transport->ErrorText().GetPtr(), "(2)XID-reply timeout, State:Protocol error");
    EXPECT_EQ(transport->IoThread(), nullptr);
    // Nine set-up periods of one second each.
    EXPECT_GE(scaled, 8000u);
    EXPECT_LE(scaled, 15000u);
    // Without a link, packets go nowhere and nothing waits.
    u8 header[16] = {};
    EXPECT_FALSE(transport->Send(header, nullptr, 0));
    u32 n = 1;
    u8 buffer[XMI_MAX_RECEIVE];
    // Receive reports failure and also resets n from 1 to 0.
    EXPECT_FALSE(transport->Receive(buffer, &n, 100));
    EXPECT_EQ(n, 0u);
}

// None of modes 0, 2 and 4 starts the UDP link here: each gives status 1 with no error text,
// thread or error code.
TEST_F(Udp, OtherModesStartNothing)
{
    for (u8 mode : {0, 2, 4}) {
        TTransport t(mode, nullptr, kUnit, socket_, GuiCmdQueue);
        EXPECT_EQ(t.TTransportStatus(), 1u);
        EXPECT_EQ(t.ErrorText().GetLen(), 0u);
        EXPECT_EQ(t.IoThread(), nullptr);
        EXPECT_EQ(t.ChannelError(), 0u);
        EXPECT_EQ(t.LinkError(), 0u);
    }
}

// No peer is started, so only the flag can end the set-up. It is raised after 300 ms and must be
// seen within a further 400 ms, well before the silent-unit timeout.
TEST_F(Udp, InterfaceChangeAbortsTheSetUp)
{
    std::thread changer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        InterfaceChanged = 1;
    });
    auto t0 = std::chrono::steady_clock::now();
    auto transport = Open();
    u32 ms = linktest::MsSince(t0);
    changer.join();
    EXPECT_EQ(transport->TTransportStatus(), 1u);
    EXPECT_STREQ(transport->ErrorText().GetPtr(), "User aborted");
    EXPECT_LT(ms, 300u + 400u);
}

TEST_F(Udp, UnitInSetupModeIsRefused)
{
    StartUnit();
    // With xidF set on the peer, the transport must refuse the unit with the setup-mode text.
    peer.xidF = 1;
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    EXPECT_EQ(transport->TTransportStatus(), 1u);
    EXPECT_STREQ(transport->ErrorText().GetPtr(), "Device is in the setup mode");
}

// No onPacket handler: the peer completes the link but answers no XMI request. Timeouts end the
// transactions with 0 and XmiFailed, and the link error stays 0. The reset's timeout gives no
// warning; the hardware-version request warns once.
TEST_F(Udp, SilentTasksEndTheWaitNotTheProgram)
{
    FastClock fast(20);
    Capture warnings;
    // The link is up but nothing answers.
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    TXmi xmi(transport.get());
    EXPECT_EQ(
        xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_RESET, 0, Xfc_CtlReply, XMI_CTL_RESET, nullptr, 0, 0),
        0u);
    EXPECT_TRUE(xmi.XmiFailed());
    EXPECT_EQ(warnings.Size(), 0u);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(xmi.XmiTransact(0, Xfc_Svc, XMI_SVC_HW_VERSION, 0, Xfc_SvcReply, XMI_SVC_HW_VERSION,
                              nullptr, 0, 0),
              0u);
    // At 20 times speed, 38000 scaled ms is about 1.9 s of real time.
    EXPECT_GE(linktest::MsSince(t0) * 20, 38000u);
    EXPECT_TRUE(xmi.XmiFailed());
    EXPECT_EQ(warnings.Count("XMI reply timeout: T:C:F:A=0:0003:0001:00000000"), 1u);
    EXPECT_EQ(transport->LinkError(), 0u);
    transport.reset();
    // fast is destroyed before the fixture's peer, so the peer is stopped here, while timers still
    // run scaled.
    peer.Stop(); // before the clock changes back
}

// The 7-byte name includes its terminating zero. The peer answers the unknown task with an error
// text, and the transaction returns 0 with that text as its reply data.
TEST_F(Udp, ErrorReplyAndAbortEndTheWait)
{
    StartUnit();
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    TXmi xmi(transport.get());
    // An unknown task: the unit answers with an error text.
    EXPECT_EQ(xmi.XmiTransact(0, Xfc_Svc, XMI_SVC_CONNECT, 0, Xfc_SvcReply, XMI_SVC_CONNECT,
                              "Nobody", 7, 0),
              0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(xmi.XmiReplyData()), "No task");
    // With AppClosing set, a request nobody answers must end its wait within 200 ms. TearDown
    // clears the flag again.
    AppClosing = 1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(xmi.XmiTransact(0, Xfc_Svc, 77, 0, Xfc_SvcReply, 77, nullptr, 0, 0), 0u);
    EXPECT_LT(linktest::MsSince(t0), 200u);
}

// Each connect reports two progress lines through the callback, with the vector passed back as the
// user pointer. The peer's basic answers give handles 0x101 to 0x103.
TEST_F(Udp, TasksConnect)
{
    Capture warnings;
    StartUnit();
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    TXmi xmi(transport.get());
    std::vector<std::string> lines;
    xmi.SetInterrogationCallback(
        [](i32 line, const zString& text, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(line) + " " +
                                                                    text.GetPtr());
        },
        &lines);
    EXPECT_EQ(xmi.ConnectConAcp(), 1u);
    EXPECT_EQ(xmi.ConnectIpAcp(), 1u);
    EXPECT_EQ(xmi.ConnectKdrMain(), 1u);
    EXPECT_EQ(xmi.ConAcpHandle(), 0x101u);
    EXPECT_EQ(xmi.IpAcpHandle(), 0x102u);
    EXPECT_EQ(xmi.KdrMainHandle(), 0x103u);
    std::vector<std::string> expected = {"1 Connecting to Aux.Command Processor Task",
                                         "1 Resetting Aux.Command Processor Task",
                                         "1 Connecting to IP Processor Task",
                                         "1 Resetting IP Processor Task",
                                         "1 Connecting to KDR Main Task",
                                         "1 Resetting KDR Main Task"};
    EXPECT_EQ(lines, expected);
    // The connect names travel as the unit expects them.
    std::vector<std::string> names;
    for (auto& p : peer.Received())
        if (p.h.cls == Xfc_Svc && p.h.function == XMI_SVC_CONNECT)
            names.emplace_back(p.data.begin(), p.data.end());
    ASSERT_EQ(names.size(), 3u);
    // The first two names travel with a terminating zero, 7 and 6 bytes; "KdrMain" fills its 7
    // bytes with none.
    EXPECT_EQ(names[0], std::string("ConAcp\0", 7));
    EXPECT_EQ(names[1], std::string("IpAcp\0", 6));
    EXPECT_EQ(names[2], std::string("KdrMain", 7));
    // Each task has its own numbering; main-task posts use the main task's.
    xmi.XmiPostMain(Kd_SessionStart, 0, nullptr, 0);
    xmi.XmiPostMain(4, 0, nullptr, 0);
    EXPECT_TRUE(WaitUntil([&] { return Requests(peer, Xfc_KdrM, 4).size() == 1; }));
    auto received = peer.Received();
    // Main-task posts are addressed to the main task's handle 0x103.
    EXPECT_EQ(received.back().h.target, 0x103u);
    EXPECT_EQ(received.back().h.sequence, 3); // after the reset and the session start
    EXPECT_EQ(warnings.Size(), 0u);
}

// The peer answers every connect with an error text and a reset with version 2. No progress
// occurs, so ConnectKdrMain returns 0 and warns once; FastClock(20) shortens its waits.
TEST_F(Udp, MainTaskThatNeverConnectsFailsTheAttempt)
{
    FastClock fast(20);
    Capture warnings;
    peer.onPacket = [](XmiTestPeer& p, const Packet& req) {
        if (req.h.cls == Xfc_Svc && req.h.function == XMI_SVC_CONNECT)
            p.Reply(req, XMI_ID_XMIA, Xfc_CtlReply, XMI_CTL_ERROR_TEXT, 0, "later", 6);
        else if (req.h.cls == Xfc_Ctl && req.h.function == XMI_CTL_RESET)
            p.Reply(req, XMI_ID_CONA, Xfc_CtlReply, XMI_CTL_RESET, 2); // a version we do not know
    };
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    TXmi xmi(transport.get());
    EXPECT_EQ(xmi.ConnectKdrMain(), 0u);
    EXPECT_EQ(warnings.Count("Cannot connect to the main KDR application."), 1u);
    transport.reset();
    peer.Stop(); // before the clock changes back
}

// A reset reply of version 2 where 1 is expected makes ConnectConAcp fail with one mismatch
// warning.
TEST_F(Udp, CommandProcessorOfAnotherVersionIsRefused)
{
    Capture warnings;
    peer.onPacket = [](XmiTestPeer& p, const Packet& req) {
        if (req.h.cls == Xfc_Ctl && req.h.function == XMI_CTL_RESET)
            p.Reply(req, XMI_ID_CONA, Xfc_CtlReply, XMI_CTL_RESET, 2);
        else
            AnswerBasics(p, req);
    };
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    TXmi xmi(transport.get());
    EXPECT_EQ(xmi.ConnectConAcp(), 0u);
    EXPECT_EQ(warnings.Count("ConAcp XMI version code mismatch 2/1"), 1u);
}

// Both directions carry 400 packets of 100 to 5099 data bytes, each filled with its index byte.
// The peer sends its events only after the last request, argument 399. Sizes differ by direction:
// sent 100+(i*53)%5000, received 100+(i*37)%5000, e.g. i=136 receives 100+5032%5000=132.
TEST_F(Udp, ManyPacketsBothWaysArriveInOrder)
{
    constexpr u32 kCount = 400;
    peer.onPacket = [](XmiTestPeer& p, const Packet& req) {
        if (req.h.cls == 0x77 && req.h.argument + 1 == kCount)
            for (u32 i = 0; i < kCount; i++) {
                std::vector<u8> data(100 + (i * 37) % 5000, static_cast<u8>(i));
                p.Event(XMI_ID_KDRM, 0x78, 1, i, data.data(), u32(data.size()));
            }
    };
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    // More than the send ring holds: the sender waits for room, nothing is lost.
    for (u32 i = 0; i < kCount; i++) {
        std::vector<u8> data(100 + (i * 53) % 5000, static_cast<u8>(i));
        u8 header[16];
        // The peer's handler reads class 0x77 and argument i from this header.
        XmiPutHeader(header, {0, 1, 0, 0x77, 1, i});
        ASSERT_TRUE(transport->Send(header, data.data(), u32(data.size())));
    }
    u8 buffer[XMI_MAX_RECEIVE];
    for (u32 i = 0; i < kCount; i++) {
        u32 n = 0;
        // Up to 10 s per packet, polling in 100 ms receives; n includes the 16-byte header, and
        // the last byte checks content.
        ASSERT_TRUE(WaitUntil([&] { return transport->Receive(buffer, &n, 100); }, 10000)) << i;
        XmiHeader h = XmiGetHeader(buffer, n);
        ASSERT_EQ(h.argument, i);
        ASSERT_EQ(n, 16 + 100 + (i * 37) % 5000);
        ASSERT_EQ(buffer[n - 1], static_cast<u8>(i));
    }
    auto received = peer.Received();
    ASSERT_EQ(received.size(), kCount);
    for (u32 i = 0; i < kCount; i++) {
        ASSERT_EQ(received[i].h.argument, i);
        ASSERT_EQ(received[i].data.size(), 100 + (i * 53) % 5000);
    }
}

// The 16-byte header plus 5105 data bytes makes 5121, one over the 5120-byte frame; 5104 data
// bytes fill it exactly and pass.
TEST_F(Udp, PacketLargerThanTheLinkIsRefused)
{
    Capture warnings;
    StartUnit();
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    std::vector<u8> data(5105, 0);
    u8 header[16] = {};
    EXPECT_FALSE(transport->Send(header, data.data(), 5105));
    EXPECT_EQ(warnings.Count("Too big XMI packet for the link: 5121. bytes (frame size: 5120.)"),
              1u);
    EXPECT_TRUE(transport->Send(header, data.data(), 5104));
}

// A per-process folder under the program directory keeps runs apart. eraseLapdLog is set, yet both
// sessions must land in one file, since only the first session opens it.
TEST_F(Udp, LinkLogRecordsTheSessionsAndAppends)
{
    const std::string folder = "kdrlap-test-" + std::to_string(getpid());
    SetLogsPath(folder.c_str());
    const std::string path = std::string(zuContext->programDir.GetPtr()) + folder + "/KdrLap.Log";
    std::remove(path.c_str());
    PublishedSettings.lapdLog = true;
    PublishedSettings.eraseLapdLog = true;
    StartUnit();
    ASSERT_TRUE(peer.StartUdp(kUnit));
    for (int session = 0; session < 2; session++) {
        auto transport = Open();
        ASSERT_EQ(transport->TTransportStatus(), 0u);
        transport->LogLine("posted by the session");
        transport->CloseLinkLog();
        // Only the first link thread opens the log; the second writes on.
        auto posts = TakePosts();
        // Only the first session posts, with the log's path; the second finds the log already
        // open.
        ASSERT_EQ(posts.size(), session == 0 ? 1u : 0u);
        if (session == 0) {
            EXPECT_EQ(posts[0].code, Gc_LapLogError);
            EXPECT_EQ(posts[0].args[0], 2u);
            EXPECT_EQ(std::string(posts[0].text.GetPtr()), path);
        }
        // Waits until the peer also sees the link active, so the set-up is fully logged before the
        // transport goes at the end of the pass.
        ASSERT_TRUE(WaitUntil([&] { return peer.State() == LAPZU_ACTIVE; }));
    }
    // The log stays open after both transports are gone until LinkLogClose.
    ASSERT_NE(LinkLogFile(), nullptr);
    LinkLogClose();
    EXPECT_EQ(LinkLogFile(), nullptr);
    PublishedSettings.lapdLog = false;
    std::string log = linktest::ReadFile(path);
    // Counts occurrences, stepping one character past each match.
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("{HLD} LapZu transport thread and object successfully started\r\n"), 2u);
    EXPECT_EQ(count("{HLD} posted by the session\r\n"), 2u);
    EXPECT_EQ(count("{HLD} LapZu new link state ( 3): Active state\r\n"), 2u);
    EXPECT_GE(count("{MGR} LapZu "), 8u);
    EXPECT_NE(log.find(": Q 01h:"), std::string::npos); // an XID sent
    EXPECT_NE(log.find("XID:                C/R P/F\r\n"), std::string::npos);
    // Link ticks are kept out of the log.
    EXPECT_EQ(log.find("A 22h:"), std::string::npos); // ticks are not written
    std::remove(path.c_str());
    rmdir((std::string(zuContext->programDir.GetPtr()) + folder).c_str());
    SetLogsPath("");
}

// lapdLog is false from SetUp, so closing the link log leaves no file and raises no post.
TEST_F(Udp, NoLinkLogWhenTheBoxIsClear)
{
    StartUnit();
    ASSERT_TRUE(peer.StartUdp(kUnit));
    auto transport = Open();
    ASSERT_EQ(transport->TTransportStatus(), 0u);
    transport->CloseLinkLog();
    EXPECT_EQ(LinkLogFile(), nullptr);
    EXPECT_TRUE(TakePosts().empty());
}

// Transport packets are written to a binary dump through TLowLogThread. The peer answers class
// 0x41 with one event, so the file holds the sent packet's record followed by the received one's.
TEST_F(Udp, DumpHoldsSentAndReceivedPackets)
{
    const std::string path = "/tmp/kdr-dump-test-" + std::to_string(getpid()) + ".bin";
    PublishedSettings.binaryLog = true;
    PublishedSettings.eraseBinaryLog = true;
    peer.onPacket = [](XmiTestPeer& p, const Packet& req) {
        if (req.h.cls == 0x41)
            p.Event(XMI_ID_KDRM, 0xFC, 2, 0, "\xFC", 1);
    };
    ASSERT_TRUE(peer.StartUdp(kUnit));
    {
        TLowLogThread dump(false, path.c_str());
        auto transport = Open();
        ASSERT_EQ(transport->TTransportStatus(), 0u);
        transport->SetDumpThread(&dump);
        u8 header[16];
        XmiPutHeader(header, {0, 1, 0, 0x41, 0x42, 0});
        const u8 data[2] = {0xFC, 0x43};
        ASSERT_TRUE(transport->Send(header, data, 2));
        u8 buffer[XMI_MAX_RECEIVE];
        u32 n = 0;
        ASSERT_TRUE(WaitUntil([&] { return transport->Receive(buffer, &n, 100); }));
        // An empty receive dumps nothing.
        EXPECT_FALSE(transport->Receive(buffer, &n, 0));
        // The transport goes first so nothing writes to the dump after it stops; Terminate and
        // WaitFor finish the file before it is read.
        transport.reset();
        dump.Terminate();
        dump.WaitFor();
    }
    PublishedSettings.binaryLog = false;
    std::string expected = "\xFC\x01";
    expected += std::string("\0\0\0\0\0\0\x01\0\x41\0\x42\0\0\0\0\0", 16);
    expected += "\xFC\xFC\x43\xFC\x02";
    expected += std::string("MrdK\0\0\x01\0\xFC\xFC\0\x02\0\0\0\0\0", 17);
    expected += "\xFC\xFC";
    EXPECT_EQ(linktest::ReadFile(path), expected);
    std::remove(path.c_str());
}
