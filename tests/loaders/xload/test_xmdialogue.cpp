// The load dialogue against a scripted device over the in-memory channel:
// both start forms, the window of delayed replies, retransmissions, the
// restart request, the device's error details (zero bytes in them), and the
// fatal ends.
#include "imagebuilder.h"
#include "testdir.h"
#include "xmdialogue.h"
#include "xmpeer.h"
#include "zmemduplex.h"
#include "zutest.h"

#include "osclock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace
{

// The dialogue's waits take no time; the library's long shut-down guard
// still waits, or it would end every death test at once.
void NoSleep(uint32_t ms)
{
    if (ms >= 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Block-sized test data. The i / 128 term shifts each block, so equal offsets in different blocks
// differ (byte 0 is 0, byte 128 is 129), and a misplaced block changes the result.
std::string Module(size_t blocks)
{
    std::string s(blocks * 128, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>((i * 13 + i / 128) & 0xFF);
    return s;
}

class XmDialogueTest : public testing::Test
{
protected:
    TestDir dir{"xmdialogue"};
    zMemDuplex channel;
    XmPeer peer;
    XmOptions options;
    // 40 blocks: the control block and 39 data blocks.
    std::string module = Module(40);
    std::unique_ptr<zFile> image;

    void SetUp() override
    {
        OsSetSleepHook(NoSleep);
        // Each write goes straight to the peer, and its reply is fed back at once, so the dialogue
        // finds the answer on its next read.
        channel.onWrite = [this](zMemDuplex& c, const std::string& bytes) {
            std::string reply = peer.Take(bytes);
            if (!reply.empty())
                c.Feed(reply);
        };
    }
    void TearDown() override { OsSetSleepHook(nullptr); }

    // Writes the module to a file, opens it, and builds a new dialogue over the whole module; the
    // peer's form follows options.arm. A test may call it again after changing options or the
    // peer, and each call replaces the image and the dialogue.
    XmDialogue& Start()
    {
        std::string path = dir.Path() + "/fw.xmd";
        std::ofstream(path, std::ios::binary) << module;
        image = std::make_unique<zFile>(zString(path.c_str()), zfRead);
        peer.arm = options.arm != 0;
        dialogue_ = std::make_unique<XmDialogue>(channel, options, image.get(), 0, module.size());
        return *dialogue_;
    }
    std::string Run()
    {
        XmDialogue& d = Start();
        testing::internal::CaptureStdout();
        d.Run();
        return testing::internal::GetCapturedStdout();
    }
    // The data the device got, in block order, taken from the frames it
    // accepted last for each block number.
    std::string Received(size_t firstDataFrame)
    {
        std::string data;
        // In the ARM form the body starts at block 1; in the own form block 1 is the control block
        // and data starts at 2. Later frames with another number are repeats and are skipped.
        uint8_t expect = options.arm ? 1 : 2;
        for (size_t i = firstDataFrame; i < peer.frames.size(); ++i) {
            const XmFrameSeen& f = peer.frames[i];
            if (f.number != expect)
                continue;
            data += f.data;
            expect = static_cast<uint8_t>(expect + 1);
        }
        return data;
    }

private:
    std::unique_ptr<XmDialogue> dialogue_;
};

TEST(XmWire, CrcAndFrames)
{
    // The X-Modem CRC of "123456789".
    EXPECT_EQ(XmCrc16(reinterpret_cast<const u8*>("123456789"), 9), 0x31C3);
    u8 data[128];
    for (int i = 0; i < 128; ++i)
        data[i] = static_cast<u8>(i);
    u8 frame[kXmFrameMax];
    // Without CRC the frame is SOH, number, complement, 128 bytes and a one-byte sum: 132 in all.
    ASSERT_EQ(XmBuildFrame(frame, 0xFE, data, false), 132u);
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(frame[1], 0xFE);
    EXPECT_EQ(frame[2], 0x01);
    // The sum of 0 to 127 is 8128, whose low byte is 192.
    EXPECT_EQ(frame[131], static_cast<u8>(127 * 128 / 2));
    // With CRC the frame is one byte longer and ends with the CRC, high byte first.
    ASSERT_EQ(XmBuildFrame(frame, 1, data, true), 133u);
    u16 crc = XmCrc16(data, 128);
    EXPECT_EQ(frame[131], crc >> 8);
    EXPECT_EQ(frame[132], crc & 0xFF);

    u8 reboot[128];
    XmRebootBlock(reboot, "SmRq");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reboot), 9), std::string("SBC=qRmS\0", 9));
    // The block's last byte is zero.
    EXPECT_EQ(reboot[127], 0);
}

TEST(XmWire, Texts)
{
    // A printable character shows itself and any other shows a dot, followed by the hex and
    // decimal values.
    EXPECT_STREQ(XmCharText('A').GetPtr(), "A(41h:65.)");
    EXPECT_STREQ(XmCharText(0).GetPtr(), ".(00h:0.)");
    const u8 rest[] = {0x00, 'k', 0x7F, 0xC8};
    // The lead byte 0x18 shows as ^X, zero as ^@, and bytes 7Fh and above as ^x with hex.
    EXPECT_STREQ(XmMsgText(0x18, rest, 4).GetPtr(), ", Msg=\"^X^@k^x7F^xC8\"");
    const u8 prog[] = {0x00, 0x12, 0x00, 0x5A};
    // The first two bytes form the address shown, followed by the expected and received bytes.
    EXPECT_STREQ(XmProgErrText(prog).GetPtr(), "At address 00120000h expected 00h, received 5Ah");
    const u32 words[] = {0, 0x10, 0xFFFFFFFF, 0x100, 7};
    // Five words labelled A, D, T, C and S in order, each as eight hex digits.
    EXPECT_STREQ(XmDevErrText(words).GetPtr(),
                 "  A:00000000, D:00000010, T:FFFFFFFF, C:00000100, S:00000007");
    // Only the revisions differ: the list stays empty.
    const u8 revisions[] = {1, 2, 3, 4, 1, 2, 3, 9};
    EXPECT_STREQ(XmMismatchText(revisions).GetPtr(),
                 "Hardware/Firmware [] mismatch!\r\n"
                 "  Hardware Vendor:Line:Version:Revision = 01:02:03:04\r\n"
                 "  Firmware Vendor:Line:Version:Revision = 01:02:03:09");
    // Four hardware bytes, then four firmware bytes; differing vendor and line fill the bracket.
    const u8 lines[] = {1, 2, 3, 4, 5, 6, 3, 4};
    EXPECT_EQ(std::string(XmMismatchText(lines).GetPtr()).substr(0, 38),
              "Hardware/Firmware [Vendor & Line] mism");
    const u8 part[] = {'K', 'S', 'K', 0};
    // The first two bytes are the expected part and sub-part, the next two the encountered ones;
    // zero shows as a dot.
    EXPECT_STREQ(XmPartText(part).GetPtr(),
                 "Device part/sub-part mismatch: expected 'K':'S', encountered 'K':'.'");
}

TEST_F(XmDialogueTest, OwnFormLoadsEveryBlockAndVerifies)
{
    std::string out = Run();
    // The control block, then module bytes 128 onwards as blocks 2, 3, ...
    ASSERT_EQ(peer.frames.size(), 40u);
    EXPECT_EQ(peer.frames[0].number, 1);
    EXPECT_EQ(peer.frames[0].data, module.substr(0, 128));
    EXPECT_EQ(peer.frames[1].number, 2);
    for (const XmFrameSeen& f : peer.frames)
        EXPECT_TRUE(f.checkOk);
    EXPECT_EQ(Received(1), module.substr(128));
    EXPECT_EQ(peer.eots, 2u);
    EXPECT_NE(out.find("A:Ver=3, Received."), std::string::npos) << out;
    EXPECT_NE(out.find("Final checksum verification"), std::string::npos);
}

TEST_F(XmDialogueTest, ArmFormSendsBodyFromBlockOneWithCrc)
{
    options.arm = 1;
    // The ARM form gets no start echo; instead the boot block feeds 'C' every 50 idle reads until
    // a frame arrives.
    peer.startAnswer = "";
    // The boot block asks again and again until the first block comes.
    bool started = false;
    int idle = 0;
    peer.onFrame = [&](const XmFrameSeen&) { started = true; };
    channel.onIdle = [&](zMemDuplex& c) {
        if (!started && ++idle % 50 == 0)
            c.Feed("C");
    };
    Run();
    // 39 frames, all CRC-checked: block 1 carries module bytes 128 to 255, and one EOT ends the
    // load.
    ASSERT_EQ(peer.frames.size(), 39u);
    EXPECT_EQ(peer.frames[0].number, 1);
    EXPECT_EQ(peer.frames[0].data, module.substr(128, 128));
    for (const XmFrameSeen& f : peer.frames)
        EXPECT_TRUE(f.checkOk);
    EXPECT_EQ(Received(0), module.substr(128));
    EXPECT_EQ(peer.eots, 1u);
}

TEST_F(XmDialogueTest, NakTwiceThenAckSendsTheBlockThreeTimes)
{
    // Frame 3 gets NAK, NAK, ACK, so frames 3 to 5 carry the same block and 42 frames go out.
    peer.replies[3] = {"\x15", "\x15", "\x06"};
    XmDialogue& d = Start();
    testing::internal::CaptureStdout();
    d.Run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.nakCount, 2u);
    EXPECT_EQ(peer.frames.size(), 42u);
    EXPECT_EQ(peer.frames[3].data, peer.frames[4].data);
    EXPECT_EQ(peer.frames[4].data, peer.frames[5].data);
    EXPECT_EQ(peer.bangs, 2u * 200u);
    EXPECT_NE(out.find("(N1)\b\b\b\b(N2)\b\b\b\b"), std::string::npos);
    EXPECT_EQ(Received(1), module.substr(128));
}

TEST_F(XmDialogueTest, SilenceIsATimeoutAndTheFrameGoesAgain)
{
    // No reply to frame 2 the first time: one timeout, then ACK.
    peer.replies[2] = {"", "\x06"};
    XmDialogue& d = Start();
    testing::internal::CaptureStdout();
    d.Run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.tmoCount, 1u);
    EXPECT_NE(out.find("<TMO>(T1)\b\b\b\b"), std::string::npos);
    EXPECT_EQ(Received(1), module.substr(128));
}

TEST_F(XmDialogueTest, XonRestartsFromTheControlBlock)
{
    // XON on frame 5 restarts the load: the device sees frames 0 to 5, then all 40 again.
    peer.replies[5] = {"\x11", "\x06"};
    XmDialogue& d = Start();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.Run();
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.restartCount, 1u);
    EXPECT_NE(err.find("Device requests loading re-start"), std::string::npos) << err;
    // Frames 0-5, then the control block again and the whole body.
    ASSERT_EQ(peer.frames.size(), 6u + 40u);
    EXPECT_EQ(peer.frames[6].number, 1);
    EXPECT_EQ(peer.frames[6].data, module.substr(0, 128));
    EXPECT_EQ(Received(7), module.substr(128));
}

TEST_F(XmDialogueTest, WindowDelaysRepliesAndDrainsThemAtTheEnd)
{
    // A window of ten: up to ten replies may stay unread while later frames go out.
    options.noAck = 10;
    // Count how many replies wait unread when each frame goes out.
    std::vector<u32> waiting;
    peer.onFrame = [&](const XmFrameSeen&) { waiting.push_back(channel.PendingBlocks()); };
    XmDialogue& d = Start();
    testing::internal::CaptureStdout();
    d.Run();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(waiting.size(), 40u);
    // Frames 1-10 (control block, data blocks 1-9) wait for their replies.
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(waiting[i], 0u) << i;
    // Data blocks 10 to 19 go out with 1..10 replies unread; from then on
    // the window stays full.
    for (size_t i = 11; i < 21; ++i)
        EXPECT_EQ(waiting[i], i - 10) << i;
    for (size_t i = 21; i < 40; ++i)
        EXPECT_EQ(waiting[i], 10u) << i;
    // All delayed replies are read before the end.
    EXPECT_EQ(d.pending, 0u);
    EXPECT_EQ(Received(1), module.substr(128));
}

TEST_F(XmDialogueTest, RebootBlockInsteadOfTheImage)
{
    // With rbtAc set, only the reboot block goes out and the load end is never reached.
    options.rbtAc = "SmRq";
    peer.replies[0] = {"R"};
    XmDialogue& d = Start();
    testing::internal::CaptureStdout();
    d.Run();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(peer.frames.size(), 1u);
    EXPECT_EQ(peer.frames[0].data.substr(0, 9), std::string("SBC=qRmS\0", 9));
    EXPECT_EQ(d.loadEnd, 0u);
}

TEST_F(XmDialogueTest, KeyCheckWaitsThroughSilence)
{
    peer.replies[0] = {"R"};
    // 4000 idle reads pass before the key check answer arrives, and the dialogue must keep waiting
    // through them.
    int idle = 0;
    channel.onIdle = [&](zMemDuplex& c) {
        // After some 15 s waits the device passes the key check.
        if (++idle == 4000)
            c.Feed("r");
    };
    std::string out = Run();
    EXPECT_NE(out.find("Initialization & key check ..."), std::string::npos);
    EXPECT_NE(out.find(" Done.\r\nDone.\r\nDone.\r\n* Loading main code"), std::string::npos)
        << out;
    EXPECT_EQ(Received(1), module.substr(128));
}

using XmDialogueDeath = XmDialogueTest;

TEST_F(XmDialogueDeath, FatalEnds)
{
    struct Case {
        const char* name;
        size_t frame;
        std::string reply;
        unsigned noAck;
        const char* regex;
    };
    // Zero bytes in the error details are built with explicit lengths so they reach the dialogue.
    // The last two cases use a window of ten; the final one targets frame 39, the last frame, so
    // its XON is read in the drain.
    const Case cases[] = {
        {"can", 3, "\x18\x18\x18", 0,
         "Expected \"x\\(78h:120\\.\\),e\\(65h:101\\.\\),\\.\\(06h:6\\.\\),\\.\\(15h:21\\.\\),"
         "\\.\\(11h:17\\.\\)\", received \"\\.\\(18h:24\\.\\)\", Msg=\"\\^X\\^X\\^X\""},
        {"prog error with zeros", 2, std::string("x\0\x12\0\x5A", 5), 0,
         "Data programing error: At address 00120000h expected 00h, received 5Ah"},
        {"device error with zeros", 2,
         std::string("e\0\0\0\0\x10\0\0\0\xFF\xFF\xFF\xFF\0\x01\0\0\x07\0\0\0", 21), 0,
         "Device error:.*A:00000000, D:00000010, T:FFFFFFFF, C:00000100, S:00000007"},
        {"illegal image", 0, "RU", 0, "Image file has illegal format"},
        {"part", 0, "Rp" + std::string("KSQ\0", 4), 0,
         "Device part/sub-part mismatch: expected 'K':'S', encountered 'Q':'.'"},
        {"mismatch", 0, "Ru" + std::string("\x01\x02\x03\x04\x01\x05\x03\x09", 8), 0,
         "Hardware/Firmware \\[Line\\] mismatch!"},
        {"nak inside the window", 25, "\x15", 10, "Delayed ACK: NAK instead"},
        {"xon in the drain", 39, "\x11", 10, "Delayed ACK loading re-start"},
    };
    // Each case clears earlier replies and arms one reply on one frame. Each run must exit with
    // code 2 and print a message matching the regex.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.replies.clear();
        peer.replies[c.frame] = {c.reply};
        options.noAck = c.noAck;
        XmDialogue& d = Start();
        EXPECT_REPORT_EXIT(d.Run(), 2, c.regex);
    }
}

TEST_F(XmDialogueDeath, RetransmitLimit)
{
    // The NAK keeps frame 4 unacknowledged until the dialogue stops after more than 100 sends.
    peer.replies[4] = {"\x15"};
    XmDialogue& d = Start();
    EXPECT_REPORT_EXIT(d.Run(), 2, "Re-transmit limit: > 100\\. times of block send");
}

TEST_F(XmDialogueDeath, ChecksumBadAndSilentDevice)
{
    // "Fu" as the final answer fails the checksum verification.
    peer.finalAnswer = "Fu";
    XmDialogue& d = Start();
    EXPECT_REPORT_EXIT(d.Run(), 2, "ROM image was changed or corrupt");

    // No echo of the start request: the byte wait ends the run.
    peer.finalAnswer = "Ff\x06";
    // Without the start echo, the own form times out waiting for a byte. options.arm then stays
    // set for the third run, whose device never sends 'C'.
    peer.startAnswer = "";
    XmDialogue& silent = Start();
    EXPECT_REPORT_EXIT(silent.Run(), 2, "Timeout to receive byte from the device");

    options.arm = 1;
    XmDialogue& arm = Start();
    EXPECT_REPORT_EXIT(arm.Run(), 2, "No 'C' request from the ARM boot block");
}

} // namespace
