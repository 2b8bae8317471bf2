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
