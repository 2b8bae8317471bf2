// VokXLoad's steps around the load on the in-memory channel: the DTR
// signature, the boot block reply count, the reboot wait, and the default
// extension of the image.
#include "testdir.h"
#include "xloadprogram.h"
#include "zmemduplex.h"
#include "zucontext.h"

#include "osclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace
{

// Sleep hook that returns at once, so waits in the steps cost no time.
void NoSleep(uint32_t) {}

u32 fakeTicks = 0;
// Each tick read advances 10, so a timeout passes after a bounded number of reads and no real
// time. The counter carries over between tests.
u32 FakeTick()
{
    return fakeTicks += 10;
}

class XloadSteps : public testing::Test
{
protected:
    zMemDuplex channel;
    XloadProgram program;

    void SetUp() override
    {
        OsSetSleepHook(NoSleep);
        program.Attach(&channel);
    }
    // Puts back real sleeps and ticks for later tests and detaches the fixture's channel.
    void TearDown() override
    {
        OsSetSleepHook(nullptr);
        ZuSetTickSource(nullptr);
        program.Attach(nullptr);
    }
    // Runs f and returns what it printed to standard output.
    template <typename F> std::string Quietly(F f)
    {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(XloadSteps, DtrSignatureToggleAndAcknowledgement)
{
    // Noise before the signature must be skipped; "DTR" and the acknowledgement arrive on the
    // first try.
    channel.Feed("noiseDTRDTRACKmore");
    u32 result = 0;
    std::string out = Quietly([&] { result = program.DtrSignature(); });
    EXPECT_EQ(result, 1u);
    EXPECT_NE(out.find(" 0/33\b\b\b\b\b 1/33, Done."), std::string::npos) << out;
    std::vector<std::string> lines;
    // Keeps only line-control calls, without the input flushes, to check the order of one toggle
    // pass.
    for (const std::string& c : channel.Calls())
        if (c.rfind("Drop", 0) == 0 && c != "DropInput")
            lines.push_back(c);
    const std::vector<std::string> pass = {"DropDtr 0", "DropBreak 1", "DropBreak 0",
                                           "DropDtr 1", "DropBreak 1", "DropBreak 0"};
    ASSERT_GE(lines.size(), pass.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), pass);

    // With nothing to read, each of the 33 tries fails and the step returns 0.
    zMemDuplex silent;
    program.Attach(&silent);
    out = Quietly([&] { result = program.DtrSignature(); });
    EXPECT_EQ(result, 0u);
    EXPECT_NE(out.find("33/33, No reply."), std::string::npos);
}

TEST_F(XloadSteps, BootBlockNeedsTenRepliesInARow)
{
    std::string reply;
    // Nine replies numbered 0 to 8.
    for (int i = 0; i < 9; ++i)
        reply += std::string("BBK", 3) + static_cast<char>(i);
    // Nine, a broken one, then ten: only the last ten count. The boot block
    // answers the burst (input before it is dropped).
    channel.Feed("stale");
    // The reply comes only after the program writes a whole burst, so the stale input fed earlier
    // must be dropped first. The ten in a row come only after "BBX" breaks the first run of nine.
    channel.onWrite = [&](zMemDuplex& c, const std::string& bytes) {
        if (bytes.size() == kXloadBurstSize)
            c.Feed("\xB5\xB5" + reply + "BBX" + reply + std::string("BBK\x00", 4));
    };
    XloadBbk result = XloadBbk::kNoReply;
    std::string out = Quietly([&] { result = program.BootBlockSignature(5); });
    EXPECT_EQ(result, XloadBbk::kDetected);
    EXPECT_NE(out.find(" 0/ 5, Done."), std::string::npos) << out;
    auto calls = channel.Calls();
    // Flow control is off for the burst, the step ends on a read, and the program wrote nothing
    // but the burst.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetFc 0"), calls.end());
    EXPECT_EQ(calls.back().rfind("Read", 0), 0u);
    EXPECT_TRUE(channel.Written() == std::string(kXloadBurstSize, '\xB5'));

    zMemDuplex few;
    few.onWrite = [&](zMemDuplex& c, const std::string& bytes) {
        if (bytes.size() == kXloadBurstSize)
            c.Feed(reply + "X");
    };
    program.Attach(&few);
    out = Quietly([&] { result = program.BootBlockSignature(2); });
    EXPECT_EQ(result, XloadBbk::kNoReply);
    EXPECT_NE(out.find(" 2/ 2, No reply."), std::string::npos) << out;
    // Flow control back on afterwards, unless /NoFc.
    auto fewCalls = few.Calls();
    EXPECT_NE(std::find(fewCalls.begin(), fewCalls.end(), "SetFc 2"), fewCalls.end());
}

TEST_F(XloadSteps, BootBlockReportsAChannelError)
{
    // With usb_ set, read error code 4 ends the step as a channel error reported as "Code=4".
    program.usb_ = 1;
    channel.failRead = 4;
    XloadBbk result = XloadBbk::kNoReply;
    std::string out = Quietly([&] { result = program.BootBlockSignature(3); });
    EXPECT_EQ(result, XloadBbk::kChannelError);
    EXPECT_NE(out.find(", Code=4."), std::string::npos) << out;
    EXPECT_EQ(channel.quiet, 0u);
}

TEST_F(XloadSteps, RebootWaitMatchesEitherTextInAnyCase)
{
    // The ticks advance on every read, so each wait that finds no match times out.
    ZuSetTickSource(FakeTick);
    // The match ignores case, may follow other bytes, and its "\r\n" may arrive in separate feeds.
    channel.Feed("xxdev_rEBOOT\r");
    channel.Feed("\n");
    EXPECT_EQ(program.WaitReboot(), 1u);
    channel.Feed("LOAD_LOAD_END\r\n");
    EXPECT_EQ(program.WaitReboot(), 1u);
    // The same text ended by a bare "\n" gives 0.
    channel.Feed("DEV_REBOOT\n");
    EXPECT_EQ(program.WaitReboot(), 0u);
}

TEST(XloadNames, DefaultExtensionMatchesAnyCase)
{
    TestDir dir("xload-names");
    std::ofstream(dir.Path() + "/a.XMD") << "x";
    std::ofstream(dir.Path() + "/b.Xmd") << "x";
    const std::string d = dir.Path() + "/";
    // An existing file whose extension differs only in case is returned with its own spelling.
    EXPECT_STREQ(XloadProgram::DefaultExt((d + "a").c_str(), "Xmd").GetPtr(),
                 (d + "a.XMD").c_str());
    EXPECT_STREQ(XloadProgram::DefaultExt((d + "b").c_str(), "Xmd").GetPtr(),
                 (d + "b.Xmd").c_str());
    // Nothing there: the default as it stands; a name with an extension is
    // left alone.
    EXPECT_STREQ(XloadProgram::DefaultExt((d + "c").c_str(), "Xmd").GetPtr(),
                 (d + "c.Xmd").c_str());
    EXPECT_STREQ(XloadProgram::DefaultExt((d + "a.bin").c_str(), "Xmd").GetPtr(),
                 (d + "a.bin").c_str());
}

} // namespace
