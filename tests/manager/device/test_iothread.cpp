// The link thread's rings and log queue, and the stream form of the link over
// an in-memory channel against a scripted unit.
#include "kdrglobals.h"
#include "lapzucrc.h"
#include "linktestutil.h"
#include "reportcapture.h"
#include "tguicmdqueue.h"
#include "tiothread.h"
#include "tpublishedsettings.h"
#include "ttransport.h"
#include "txmi.h"
#include "xmitestpeer.h"
#include "zmemduplex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace xmitest;
using linktest::MsSince;
using linktest::WaitUntil;
using reportcapture::Capture;
using reportcapture::TakePosts;

namespace
{

class IoThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppClosing = 0;
        InterfaceChanged = 0;
        TakePosts();
    }
    void TearDown() override
    {
        AppClosing = 0;
        InterfaceChanged = 0;
    }
};

} // namespace

// A thread with no unit set runs no engine: its rings only fill.
TEST_F(IoThread, EmptyReceiveWaitsItsTime)
{
    TIoThread io(GuiCmdQueue);
    u8 buffer[64];
    for (u32 timeout : {0u, 100u}) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(io.GetRx(buffer, sizeof buffer, timeout), 0u);
        u32 ms = MsSince(t0);
        if (timeout == 0) {
            EXPECT_LT(ms, 20u);
        } else {
            EXPECT_GE(ms, 85u);
            EXPECT_LT(ms, 400u);
        }
    }
    EXPECT_FALSE(io.LinkActive());
    EXPECT_EQ(io.LinkError(), 0u);
}

TEST_F(IoThread, FullSendRingGivesUpWhenTheInterfaceChanges)
{
    TIoThread io(GuiCmdQueue);
    u8 packet[32] = {1};
    EXPECT_TRUE(io.PutTx(packet, 0)); // nothing to do
    for (u32 i = 0; i < IO_RING_SLOTS - 1; i++)
        ASSERT_TRUE(io.PutTx(packet, sizeof packet)) << i;
    std::atomic<int> result{-1};
    std::thread sender([&] { result = io.PutTx(packet, sizeof packet) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(result.load(), -1); // still waiting for room
    InterfaceChanged = 1;
    sender.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(IoThread, FullSendRingGivesUpWhenTheThreadStops)
{
    TIoThread io(GuiCmdQueue);
    u8 packet[8] = {};
    for (u32 i = 0; i < IO_RING_SLOTS - 1; i++)
        ASSERT_TRUE(io.PutTx(packet, sizeof packet));
    std::atomic<int> result{-1};
    std::thread sender([&] { result = io.PutTx(packet, sizeof packet) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    io.Terminate();
    sender.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(IoThread, FullLogQueueRefusesAndCounts)
{
    Capture warnings;
    TIoThread io(GuiCmdQueue);
    for (u32 i = 0; i < IO_LOG_SLOTS - 1; i++)
        io.PostLogLine("line");
    EXPECT_EQ(warnings.Size(), 0u);
    io.PostLogLine("one too many");
    io.PostLogClose();
    EXPECT_EQ(warnings.Count("Lapd Log thread command queue overflow detected"), 1u);
    EXPECT_EQ(warnings.Size(), 1u);
    EXPECT_EQ(io.LogLinesDropped(), 2u);
}

TEST_F(IoThread, LinkErrorTextWithoutEngine)
{
    TIoThread io(GuiCmdQueue);
    EXPECT_STREQ(io.LinkErrorText().GetPtr(), "(0), State:Passive state: impossible");
}

class Stream : public IoThread
{
protected:
    void SetUp() override
    {
        IoThread::SetUp();
        channel.quiet = 1;
        peer.onPacket = &AnswerBasics;
    }
    zMemDuplex channel;
    XmiTestPeer peer;
};

TEST_F(Stream, LinkUpAndRequestsOverTheChannel)
{
    Capture warnings;
    peer.StartStream(channel);
    TTransport transport(TRANSPORT_STREAM, &channel, 0, OS_INVALID_SOCKET, GuiCmdQueue);
    ASSERT_EQ(transport.TTransportStatus(), 0u);
    TXmi xmi(&transport);
    EXPECT_EQ(xmi.ConnectConAcp(), 1u);
    for (u32 i = 1; i <= 260; i++)
        ASSERT_EQ(
            xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_ECHO, i, Xfc_CtlReply, XMI_CTL_ECHO, nullptr, 0, 0),
            i);
    // Frames in the stream form start with the flag byte.
    std::vector<std::string> blocks = channel.WriteBlocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(static_cast<u8>(blocks[0][0]), 0xFF);
    EXPECT_EQ(warnings.Size(), 0u);
    EXPECT_EQ(transport.ChannelError(), 0u);
    EXPECT_FALSE(xmi.ChannelError());
}

TEST_F(Stream, BigPacketsFullOfFlagBytes)
{
    peer.onPacket = [](XmiTestPeer& p, const Packet& req) {
        std::vector<u8> data(req.data.size(), 0xFF);
        p.Reply(req, XMI_ID_KDRM, 0x50, 1, u32(req.data.size()), data.data(), u32(data.size()));
    };
    peer.StartStream(channel);
    TTransport transport(TRANSPORT_STREAM, &channel, 0, OS_INVALID_SOCKET, GuiCmdQueue);
    ASSERT_EQ(transport.TTransportStatus(), 0u);
    TXmi xmi(&transport);
    std::vector<u8> data(5104, 0xFF);
    for (u32 n : {5104u, 1u, 2000u})
        EXPECT_EQ(xmi.XmiTransact(0, 0x50, 1, 0, 0x50, 1, data.data(), n, 0), n);
    EXPECT_EQ(xmi.XmiReplyLength(), 2000u);
    EXPECT_EQ(xmi.XmiReplyData()[1999], 0xFF);
    EXPECT_EQ(xmi.XmiReplyData()[2000], 0);
}

TEST_F(Stream, BrokenChannelEndsTheWait)
{
    peer.StartStream(channel);
    TTransport transport(TRANSPORT_STREAM, &channel, 0, OS_INVALID_SOCKET, GuiCmdQueue);
    ASSERT_EQ(transport.TTransportStatus(), 0u);
    TXmi xmi(&transport);
    peer.onPacket = nullptr;
    peer.BreakChannel();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(xmi.XmiTransact(0, Xfc_Svc, 77, 0, Xfc_SvcReply, 77, nullptr, 0, 0), 0u);
    EXPECT_LT(MsSince(t0), 1000u);
    EXPECT_NE(transport.ChannelError(), 0u);
    EXPECT_TRUE(xmi.ChannelError());
}

// A frame whose start byte is lost on the wire reaches the parser as bytes
// outside any frame. While the link is active they are counted, never written
// to the link log as characters: the frame may carry a secret, here the
// unit's System_Password reply.
TEST_F(Stream, BrokenFrameWhileLinkedIsCountedNotShown)
{
    const std::string folder = "kdrlap-oof-" + std::to_string(getpid());
    const std::string dir = std::string(zuContext->programDir.GetPtr()) + folder;
    const std::string path = dir + "/KdrLap.Log";
    std::remove(path.c_str());
    SetLogsPath(folder.c_str());
    PublishedSettings.lapdLog = true;
    PublishedSettings.eraseLapdLog = true;

    // The reply in the stream form, with no 0xFF after its start byte, so
    // that all of it is out of frame once that byte is gone.
    std::string secret;
    std::vector<u8> frame;
    for (char c = 'a'; frame.empty() || std::count(frame.begin() + 1, frame.end(), 0xFF); c++) {
        secret = std::string("Pa55-w0rd-") + c;
        std::string value = "System_Password";
        value += '\0';
        value += secret;
        std::vector<u8> packet =
            Encode({XMI_ID_XMIA, 9, 3, Xfc_SvcReply, XMI_SVC_VARIABLE_VALUE, 0}, value.data(),
                   u32(value.size()));
        u8 header[LAPZU_HEADER_SIZE];
        LapZuPutHeader(header, LAPZU_DATA, LAPZU_ARG_CR);
        frame.assign(2 * (7 + packet.size()), 0);
        frame.resize(
            LapZuCodeStream(frame.data(), header, packet.data(), u32(packet.size()), &LapZuCrc16));
    }
    ASSERT_EQ(frame[0], LAPZU_FLAG);

    peer.StartStream(channel);
    {
        TTransport transport(TRANSPORT_STREAM, &channel, 0, OS_INVALID_SOCKET, GuiCmdQueue);
        ASSERT_EQ(transport.TTransportStatus(), 0u);
        channel.Feed(frame.data() + 1, u32(frame.size() - 1));
        ASSERT_TRUE(WaitUntil([&] { return channel.PendingBlocks() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        transport.CloseLinkLog();
    }
    LinkLogClose();
    PublishedSettings.lapdLog = false;
    SetLogsPath("");
    TakePosts();

    const std::string log = linktest::ReadFile(path);
    std::string shown;
    for (size_t at = log.find("Plain char '"); at != std::string::npos;
         at = log.find("Plain char '", at + 1))
        shown += log[at + 12];
    EXPECT_EQ(shown.find(secret.substr(0, 4)), std::string::npos) << shown;
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_NE(log.find("{HLD} " + std::to_string(frame.size() - 1) +
                       ". bytes outside any frame while the link is active\r\n"),
              std::string::npos)
        << log;
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

namespace
{

// A clock that moves only when the test says.
std::atomic<u32> heldMs{1000};
u32 HeldTicks()
{
    return heldMs.load();
}

// The link-frame codes the manager wrote from block `from` on.
std::vector<u32> CodesWritten(zMemDuplex& channel, size_t from)
{
    std::vector<u32> codes;
    std::vector<std::string> blocks = channel.WriteBlocks();
    for (size_t i = from; i < blocks.size(); i++) {
        std::string undoubled;
        const std::string& b = blocks[i];
        for (size_t k = 0; k < b.size(); k++) {
            undoubled += b[k];
            if (k > 0 && u8(b[k]) == 0xFF && k + 1 < b.size() && u8(b[k + 1]) == 0xFF)
                k++;
        }
        if (undoubled.size() >= 7)
            codes.push_back(u8(undoubled[4]) & 0x1F);
    }
    return codes;
}

} // namespace

// After the peer's DM the link stays active until the disconnect timer runs
// out, but nothing may be handed to the engine any more: what the session
// queued then goes with the link and is counted as lost, never as sent.
TEST_F(Stream, PacketsAfterTheDmAreLostNotSent)
{
    heldMs = 1000;
    ZuSetTickSource(&HeldTicks);
    peer.StartStream(channel);
    {
        TTransport transport(TRANSPORT_STREAM, &channel, 0, OS_INVALID_SOCKET, GuiCmdQueue);
        ASSERT_EQ(transport.TTransportStatus(), 0u);
        TIoThread& io = *transport.IoThread();
        peer.Stop(); // the unit says DM and nothing more
        // One tick, so that the engine's clock runs from here on.
        heldMs += 10;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        const size_t before = channel.WriteBlocks().size();
        u8 header[LAPZU_HEADER_SIZE];
        LapZuPutHeader(header, LAPZU_DM, 0);
        u8 dm[2 * (7 + LAPZU_HEADER_SIZE)];
        channel.Feed(dm, LapZuCodeStream(dm, header, nullptr, 0, &LapZuCrc16));
        auto answered = [&] {
            std::vector<u32> codes = CodesWritten(channel, before);
            return std::find(codes.begin(), codes.end(), u32(LAPZU_UA)) != codes.end();
        };
        ASSERT_TRUE(WaitUntil(answered));
        ASSERT_TRUE(io.LinkActive());

        u8 packet[20] = {1, 2, 3};
        for (int i = 0; i < 3; i++)
            ASSERT_TRUE(io.PutTx(packet, sizeof packet)) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::vector<u32> codes = CodesWritten(channel, before);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), u32(LAPZU_DATA)), 0) << "handed over";

        heldMs += 500; // the disconnect timer runs out
        ASSERT_TRUE(WaitUntil([&] { return io.LinkEnded(); }));
        ASSERT_TRUE(WaitUntil([&] { return io.TxLost() == 3; })) << io.TxLost();
        EXPECT_NE(io.LinkError(), 0u);
        EXPECT_EQ(transport.PacketsLost(), 3u);
        EXPECT_FALSE(io.PutTx(packet, sizeof packet));
        EXPECT_FALSE(transport.Send(packet, nullptr, 0));
    }
    ZuSetTickSource(nullptr);
}
