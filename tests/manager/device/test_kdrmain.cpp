// The main task's message tables and the dispatcher, against a recording host
// and the GUI command queue.
#include "kdrglobals.h"
#include "kdrmain.h"
#include "reportcapture.h"
#include "tkdrmaindispatcher.h"
#include "tpublishedsettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using reportcapture::Capture;
using reportcapture::StillClock;
using reportcapture::TakePosts;

namespace
{

// Stands in for the transport: it records what the dispatcher sends to the unit and the image data
// it hands on. GUI posts go to the real GuiCmdQueue, where TakePosts collects them.
struct Host : TKdrMainHost {
    struct Sent {
        u16 function;
        u32 argument;
        u32 count;
    };
    std::vector<Sent> sent;
    u32 loadRequests = 0;
    std::vector<std::pair<u32, u32>> images; // argument, length

    // Only function, argument and count are recorded; the data pointer is not kept, since it is
    // not owned past the call.
    void KdrMainPost(u16 function, u32 argument, const void*, u32 count) override
    {
        sent.push_back({function, argument, count});
    }
    void RequestLoadSettings() override { loadRequests++; }
    void OnImageData(u32 argument, const u8*, u32 length) override
    {
        images.push_back({argument, length});
    }
    TGuiCmdPoster& GuiPoster() override { return GuiCmdQueue; }
};

// Each 32-bit word is laid out as 4 bytes, least significant first, the order the dispatcher
// reads.
std::vector<u8> Words(std::initializer_list<u32> words)
{
    std::vector<u8> d;
    for (u32 w : words)
        for (int i = 0; i < 4; i++)
            d.push_back(static_cast<u8>(w >> (8 * i)));
    return d;
}

// Builds an identification block of KD_ID_WORDS little-endian words. The 64-bit valid mask is
// split with its low word first, one bit per port. The counter 777 and the text "Device" let the
// tests see that the block is posted unchanged.
std::vector<u8> IdBlock(u32 version, u32 ports, u64 mask, u32 media = 3)
{
    std::vector<u32> w(KD_ID_WORDS, 0);
    w[KD_ID_VERSION] = version;
    w[KD_ID_FIRMWARE_MINOR] = 21;
    w[KD_ID_NUM_SLAVES] = ports;
    w[KD_ID_MEDIA_TYPE] = media;
    w[KD_ID_VALID_MASK] = static_cast<u32>(mask);
    w[KD_ID_VALID_MASK + 1] = static_cast<u32>(mask >> 32);
    w[KD_ID_FIRMWARE_MAJOR] = 1;
    w[KD_ID_COUNTER] = 777;
    std::vector<u8> d;
    for (u32 x : w)
        for (int i = 0; i < 4; i++)
            d.push_back(static_cast<u8>(x >> (8 * i)));
    std::memcpy(&d[KD_ID_DEVICE_TEXT * 4], "Device", 6);
    return d;
}

// The host is declared before d because d takes its address when constructed. The warning capture
// and the clock are declared before both, so they are in place for every message d handles.
class Dispatcher : public ::testing::Test
{
protected:
    void SetUp() override { TakePosts(); }
    void TearDown() override { TakePosts(); }

    void Send(u32 function, u32 argument, const std::vector<u8>& data = {})
    {
        d.OnKdrMainMessage(function, argument, data.data(), static_cast<u32>(data.size()));
    }
    // Sends an accepted Kd_Id and then clears the posts, the sent list and the warnings, so that a
    // test sees only the effects of its own messages.
    void Identify(u32 ports = 12, u64 mask = 0xFFF)
    {
        Send(Kd_Id, 0, IdBlock(1, ports, mask));
        TakePosts();
        host.sent.clear();
        warnings.Clear();
    }

    Capture warnings;
    // Repeats of a warning within 10 s are only counted: tests that look
    // at each warning move the clock on between them.
    StillClock clock;
    Host host;
    TKdrMainDispatcher d{&host};
};

} // namespace

TEST(KdrMainTables, FunctionsAndSizes)
{
    // Function 4 and functions past 17 have no entry in the unit's table, so lookups of them give
    // null.
    for (u32 f : {0u, 2u, 3u, 4u, 18u, 0xFFFFu})
        EXPECT_EQ(KdrMainUnitFunctionInfo(f), nullptr) << f;
    struct Row {
        u32 function;
        const char* name;
        u32 minData;
    } rows[] = {{1, "Kd_Id", 228},         {5, "Kd_NotAllowed", 0},  {6, "Kd_Config", 84},
                {7, "Kd_Color", 16},       {10, "Kd_ValidSlots", 8}, {15, "Kd_Temperatures", 12},
                {16, "Kd_MasterCard", 28}, {17, "Kd_ImageData", 0}};
    for (const Row& r : rows) {
        const KdrMainFunctionInfo* info = KdrMainUnitFunctionInfo(r.function);
        ASSERT_NE(info, nullptr) << r.function;
        EXPECT_STREQ(info->name, r.name);
        EXPECT_EQ(info->minData, r.minData) << r.name;
    }
    for (u32 f : {1u, 2u, 3u, 4u, 5u, 6u, 8u})
        EXPECT_NE(KdrMainManagerFunctionInfo(f), nullptr) << f;
    EXPECT_EQ(KdrMainManagerFunctionInfo(7), nullptr);
    EXPECT_EQ(KdrMainManagerFunctionInfo(Kd_ModuleKey)->minData, 16u);
}

TEST(KdrMainTables, SelfTestText)
{
    // The text lists the 1-based numbers of ports whose bit is clear, among the first `ports`
    // bits. With 0xFFF minus bits 2 and 4, those are ports 3 and 5.
    struct Row {
        u32 ports;
        u64 mask;
        const char* text;
    } rows[] = {
        {12, 0xFFF, "OK"},
        {12, 0xFFF & ~(u64(1) << 2 | u64(1) << 4), "Error!!! (3,5)"},
        {40, 0xFFFFFFFFFFull & ~(u64(1) << 34), "Error!!! (35)"},
        {60, ~u64(0), "OK"},
        {3, 0, "Error!!! (1,2,3)"},
        {0, 0, "OK"},
        // Bits above the port count do not matter, bit 63 stands for the unit.
        {2, 0x8000000000000003ull, "OK"},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(KdSelfTestText(r.ports, r.mask).GetPtr(), r.text) << r.ports;
}

TEST(KdrMainTables, DataTextStopsAtLengthOrZero)
{
    const u8 a[] = {'a', 'b', 'c'};
    // The text ends at the given length or at the first zero byte, whichever comes first.
    EXPECT_STREQ(KdDataText(a, 3).GetPtr(), "abc");
    EXPECT_STREQ(KdDataText(a, 2).GetPtr(), "ab");
    const u8 b[] = {'x', 0, 'y'};
    EXPECT_STREQ(KdDataText(b, 3).GetPtr(), "x");
    EXPECT_EQ(KdDataText(a, 0).GetLen(), 0u);
}

TEST_F(Dispatcher, IdentificationKeepsUnitAndAcknowledges)
{
    Send(Kd_Id, 0, IdBlock(1, 12, 0xFFF & ~(u64(1) << 2 | u64(1) << 4)));
    EXPECT_EQ(d.KdIdReceived.load(), 1u);
    EXPECT_EQ(d.NumSlaves.load(), 12u);
    EXPECT_EQ(d.CardsPerModule.load(), 3u);
    EXPECT_EQ(d.FirmwareMajor.load(), 1u);
    EXPECT_EQ(d.FirmwareMinor.load(), 21u);
    // Identification posts the whole block first and then the self-test line, and it answers the
    // unit with a single Kd_IdAck.
    auto posts = TakePosts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].code, Gc_DeviceInfo);
    ASSERT_EQ(posts[0].blockWords, KD_ID_WORDS);
    EXPECT_EQ(posts[0].block[KD_ID_COUNTER], 777u);
    EXPECT_EQ(posts[0].block[KD_ID_DEVICE_TEXT], u32('D' | 'e' << 8 | 'v' << 16 | 'i' << 24));
    EXPECT_EQ(posts[1].code, Gc_LogText);
    EXPECT_EQ(posts[1].args[0], 0u);
    EXPECT_STREQ(posts[1].text.GetPtr(),
                 "T Modules Self-Test ..................... Error!!! (3,5)");
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].function, Kd_IdAck);
    EXPECT_EQ(host.sent[0].argument, 0u);
    EXPECT_EQ(warnings.Size(), 0u);
}

TEST_F(Dispatcher, IdentificationOfAnotherVersionIsShownNotAcknowledged)
{
    // A block of another protocol version still reaches the window, but it is neither kept nor
    // acknowledged, so the port count stays 0.
    Send(Kd_Id, 0, IdBlock(2, 12, 0xFFF));
    auto posts = TakePosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].code, Gc_DeviceInfo);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(d.NumSlaves.load(), 0u);
    EXPECT_EQ(warnings.Count("Incorrect XMI KDR protocol version: 1, received: 2"), 1u);
}

TEST_F(Dispatcher, TooManyPortsAreRefusedBeforeTheyAreKept)
{
    Send(Kd_Id, 0, IdBlock(1, 61, ~u64(0)));
    EXPECT_EQ(warnings.Count("Too big NumSlaves in Kd_Id: 61 (max allowed: 60)"), 1u);
    EXPECT_EQ(d.NumSlaves.load(), 0u);
    EXPECT_TRUE(host.sent.empty());
    // The port patterns stay within their arrays whatever follows.
    Send(Kd_Color, 60, Words({4, 1, 2, 3}));
    EXPECT_EQ(warnings.Count("Too big Kd_Color port index received: 60 (ports available: 0)"), 1u);
}

// A new connection starts from an unknown unit: after a Kd_Id that is
// refused, nothing the last unit left is checked against the next messages.
TEST_F(Dispatcher, NewConnectionForgetsThePreviousUnit)
{
    Identify(12, 0xFFF);
    std::vector<u8> config(KD_CONFIG_WORDS * 4, 0x11);
    Send(Kd_Config, 0, config);
    Send(Kd_Color, 3, Words({4, 1, 2, 3}));
    Send(Kd_ButtonState, 6);
    Send(Kd_UnitState, KD_STATE_COUNTING);
    // The image save fields are set directly, to show that NewConnection also disarms a pending
    // save.
    d.ImageSaveArmed = 1;
    d.ImageEnd = 1000;
    TakePosts();
    ASSERT_EQ(warnings.Size(), 0u);

    d.NewConnection();
    EXPECT_EQ(d.KdIdReceived.load(), 0u);
    EXPECT_EQ(d.FirmwareMajor.load(), 0u);
    EXPECT_EQ(d.FirmwareMinor.load(), 0u);
    EXPECT_EQ(d.NumSlaves.load(), 0u);
    EXPECT_EQ(d.CardsPerModule.load(), 0u);
    EXPECT_EQ(d.ValidSlotMask.load(), 0u);
    for (u32 i = 0; i < KD_ID_WORDS; i++)
        EXPECT_EQ(d.KdIdBlock[i], 0u) << i;
    for (u32 i = 0; i < KD_CONFIG_WORDS; i++)
        EXPECT_EQ(d.ConfigBlock[i], 0u) << i;
    EXPECT_EQ(d.ButtonStateWord, 0u);
    // After a reset the fail count is -1 and the image end is all ones; no repeat counts are
    // pending here, so the reset posts nothing.
    EXPECT_EQ(d.FailCount, -1);
    EXPECT_EQ(d.ImageSaveArmed.load(), 0u);
    EXPECT_EQ(d.ImageEnd.load(), ~u64(0));
    EXPECT_EQ(d.PortIndicators.phaseCount.load(), TPortIndicators::InitialPhaseCount);
    for (u32 p = 0; p < 3; p++)
        EXPECT_EQ(d.PortIndicators.pattern[p][4].load(), 0u) << p;
    EXPECT_TRUE(TakePosts().empty());

    Send(Kd_Id, 0, IdBlock(1, 61, ~u64(0)));
    // Kd_SlotText carries its port in the upper 16 bits of the argument and its row in the lower
    // 16 bits.
    Send(Kd_SlotText, 5 << 16, {'x'});
    Send(Kd_Color, 5, Words({4, 1, 2, 3}));
    EXPECT_EQ(warnings.Count("Too big Kd_SlotText port index received: 5 (ports available: 0)"),
              1u);
    EXPECT_EQ(warnings.Count("Too big Kd_Color port index received: 5 (ports available: 0)"), 1u);
    EXPECT_EQ(d.PortIndicators.pattern[0][6].load(), 0u);
}

TEST_F(Dispatcher, ShortMessagesAreDroppedWithAWarning)
{
    Identify();
    struct Row {
        u32 function;
        u32 length;
    } rows[] = {{Kd_Id, 227},       {Kd_Config, 83},       {Kd_Color, 15},
                {Kd_ValidSlots, 7}, {Kd_Temperatures, 11}, {Kd_MasterCard, 27}};
    for (const Row& r : rows) {
        warnings.Clear();
        // Each length is one byte short of that function's minData; the message is dropped whole,
        // with no post and no change to the indicators.
        std::vector<u8> data(r.length, 0xEE);
        Send(r.function, 0, data);
        EXPECT_EQ(warnings.Count("Too short "), 1u) << r.function;
        EXPECT_TRUE(TakePosts().empty()) << r.function;
    }
    EXPECT_EQ(d.PortIndicators.phaseCount.load(), TPortIndicators::InitialPhaseCount);
}

TEST_F(Dispatcher, SlotMessagesWaitForIdentification)
{
    Send(Kd_Color, 5, Words({4, 1, 2, 3}));
    Send(Kd_ValidSlots, 0, Words({1, 0}));
    Send(Kd_SlotText, 0x10001, {'x'});
    Send(Kd_PageText, 2, {'y'});
    // Before any Kd_Id, port messages are warned as early and named with their argument in hex.
    EXPECT_EQ(warnings.Count("Unexpected Kd_Color(5h) before Kd_Id received"), 1u);
    EXPECT_EQ(warnings.Count("Unexpected Kd_ValidSlots before Kd_Id received"), 1u);
    EXPECT_EQ(warnings.Count("Unexpected Kd_SlotText(10001h) before Kd_Id received"), 1u);
    EXPECT_EQ(warnings.Count("Unexpected Kd_PageText(2h) before Kd_Id received"), 1u);
    EXPECT_TRUE(TakePosts().empty());
    EXPECT_EQ(d.PortIndicators.pattern[0][6].load(), 0u);
    EXPECT_EQ(d.PortIndicators.phaseCount.load(), TPortIndicators::InitialPhaseCount);
}

TEST_F(Dispatcher, ColorsFillTheAddressedEntry)
{
    Identify();
    // The first word sets the phase count, so the last message wins, here 6. The unit's entry is
    // column 0 and port p is column p + 1, so port 5 fills column 6 of each of the three patterns.
    Send(Kd_Color, KD_PORT_UNIT, Words({8, 0x11, 0x22, 0x33}));
    Send(Kd_Color, 5, Words({6, 0x44, 0x55, 0x66}));
    EXPECT_EQ(d.PortIndicators.phaseCount.load(), 6u);
    EXPECT_EQ(d.PortIndicators.pattern[0][0].load(), 0x11u);
    EXPECT_EQ(d.PortIndicators.pattern[2][0].load(), 0x33u);
    EXPECT_EQ(d.PortIndicators.pattern[0][6].load(), 0x44u);
    EXPECT_EQ(d.PortIndicators.pattern[1][6].load(), 0x55u);
    EXPECT_EQ(d.PortIndicators.pattern[2][6].load(), 0x66u);
    Send(Kd_Color, 12, Words({6, 9, 9, 9}));
    // With 12 ports, port 12 is out of range, and column 13 stays 0.
    EXPECT_EQ(warnings.Count("Too big Kd_Color port index received: 12 (ports available: 12)"), 1u);
    EXPECT_EQ(d.PortIndicators.pattern[0][13].load(), 0u);
    EXPECT_TRUE(TakePosts().empty()); // the indicator thread polls
    d.PortIndicators.Clear(12);
    EXPECT_EQ(d.PortIndicators.pattern[1][6].load(), 0u);
}

TEST_F(Dispatcher, TextsGoToTheirRows)
{
    Identify();
    // Posted rows number the unit 0 and port p as p + 1, so port 2 appears as 3. The text "p3"
    // stops at its zero byte, and port 12 is refused with 12 ports.
    Send(Kd_SlotText, KD_SLOT_UNIT << 16 | 3, {'a', 'l', 'l'});
    Send(Kd_SlotText, 2 << 16 | 1, {'p', '3', 0, 'z'});
    Send(Kd_SlotText, 12 << 16 | 1, {'n'});
    Send(Kd_PageText, 4, {'e', 'r', 'r'});
    Send(Kd_LogText, 0, {'l', 'o', 'g'});
    auto posts = TakePosts();
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(posts[0].code, Gc_SlotText);
    EXPECT_EQ(posts[0].args[0], 0u);
    EXPECT_EQ(posts[0].args[1], 3u);
    EXPECT_STREQ(posts[0].text.GetPtr(), "all");
    EXPECT_EQ(posts[1].args[0], 3u);
    EXPECT_EQ(posts[1].args[1], 1u);
    EXPECT_STREQ(posts[1].text.GetPtr(), "p3");
    EXPECT_EQ(posts[2].code, Gc_PageText);
    EXPECT_EQ(posts[2].args[0], 4u);
    EXPECT_EQ(posts[3].code, Gc_LogText);
    EXPECT_STREQ(posts[3].text.GetPtr(), "log");
    EXPECT_EQ(warnings.Count("Too big Kd_SlotText port index received: 12 (ports available: 12)"),
              1u);
}

TEST_F(Dispatcher, PercentButtonsTemperaturesAndValidSlots)
{
    Identify();
    Send(Kd_Percent, 150);
    Send(Kd_Percent, 40);
    Send(Kd_ButtonState, 3);
    Send(Kd_ButtonState, 2);
    Send(Kd_Temperatures, 0, Words({75, 12, 80}));
    Send(Kd_ValidSlots, 0, Words({0x0F0, 0x80000000}));
    Send(Kd_NotAllowed, 0);
    // A percent above 100 is posted as 100, with a warning.
    EXPECT_EQ(warnings.Count("Too high Kd_Percent argument received: 150 (max allowed: 100)"), 1u);
    EXPECT_EQ(host.loadRequests, 1u);
    EXPECT_EQ(d.ValidSlotMask.load(), 0x80000000000000F0ull);
    auto posts = TakePosts();
    ASSERT_EQ(posts.size(), 7u);
    EXPECT_EQ(posts[0].code, Gc_Percent);
    EXPECT_EQ(posts[0].args[0], 100u);
    EXPECT_EQ(posts[1].args[0], 40u);
    EXPECT_EQ(posts[2].code, Gc_StartButtons);
    EXPECT_EQ(posts[2].args[0], 3u);
    EXPECT_EQ(posts[3].args[0], 2u);
    EXPECT_EQ(posts[4].code, Gc_Temperatures);
    // The temperature words arrive as 75, 12, 80 and are posted in the order 75, 80, 12.
    EXPECT_EQ(posts[4].args[0], 75u);
    EXPECT_EQ(posts[4].args[1], 80u);
    EXPECT_EQ(posts[4].args[2], 12u);
    EXPECT_EQ(posts[5].code, Gc_ValidSlots);
    // The two words form the 64-bit mask with the low word first, and the post adds the port count
    // 12 in front of them.
    ASSERT_EQ(posts[5].blockWords, 3u);
    EXPECT_EQ(posts[5].block[0], 12u);
    EXPECT_EQ(posts[5].block[1], 0xF0u);
    EXPECT_EQ(posts[5].block[2], 0x80000000u);
    EXPECT_EQ(posts[6].code, Gc_ErrorBox);
    EXPECT_STREQ(posts[6].text.GetPtr(), "This operation is not allowed in the current state");
}

TEST_F(Dispatcher, UnitStatesAndTheFailSound)
{
    for (u32 state = 0; state <= 5; state++) {
        Send(Kd_UnitState, state);
        auto posts = TakePosts();
        ASSERT_GE(posts.size(), 1u);
        EXPECT_EQ(posts[0].code, Gc_UpgradeButton);
        // Each state posts whether an upgrade is allowed; state 3 also posts the done sound.
        EXPECT_EQ(posts[0].args[0], KdUpgradeAllowed(state) ? 1u : 0u) << state;
        EXPECT_EQ(posts.size(), state == 3 ? 2u : 1u);
        if (state == 3) {
            EXPECT_EQ(posts[1].code, Gc_DoneSound);
        }
    }
    // PublishedSettings is global, so the limit is put back to 0 at the end of the test.
    PublishedSettings.failLimit = 2;
    const std::vector<u8> failed = Words({0, 0, KD_CARD_FAILED, 0, 0, 0, 0});
    // Not counting yet (state 3 last): failures pass silently.
    for (int i = 0; i < 5; i++)
        Send(Kd_MasterCard, 0, failed);
    EXPECT_TRUE(TakePosts().empty());
    Send(Kd_UnitState, 1);
    TakePosts();
    std::vector<size_t> soundAt;
    for (size_t i = 1; i <= 5; i++) {
        Send(Kd_MasterCard, 0, failed);
        for (auto& p : TakePosts())
            if (p.code == Gc_FailSound)
                soundAt.push_back(i);
    }
    // With a limit of 2, the sound comes with the third failure after counting starts, and only
    // once.
    EXPECT_EQ(soundAt, std::vector<size_t>{3});
    PublishedSettings.failLimit = 0;
}

TEST_F(Dispatcher, MasterCardAnswersTheImageSave)
{
    struct Row {
        u32 status;
        u32 argument;
        std::vector<u8> codes;
        const char* error;
    } rows[] = {
        {KD_CARD_NONE,
         KD_IMAGE_SAVE_ARGUMENT,
         {Gc_ErrorBox, Gc_ImageSaveEnded},
         "No Master Card attached"},
        {KD_CARD_READY, KD_IMAGE_SAVE_ARGUMENT, {Gc_MasterCardInfo}, nullptr},
        {7,
         KD_IMAGE_SAVE_ARGUMENT,
         {Gc_ErrorBox, Gc_ImageSaveEnded},
         "Master Card bad or not ready"},
        {KD_CARD_READY, 0, {}, nullptr},
    };
    for (const Row& r : rows) {
        d.ImageEnd = ~u64(0);
        d.ImageSaveArmed = 1;
        // The words hold the block count as low and high words, then the status, then heads 16,
        // sectors 63 and cylinders 1000. 1000 * 16 * 63 = 1008000, and the image end 0x1000F6180
        // is 1008000 (0xF6180) plus 1 in the high word.
        Send(Kd_MasterCard, r.argument, Words({1008000, 1, r.status, 0, 16, 63, 1000}));
        // Every answer disarms the save, including one whose argument is not the save's and which
        // posts nothing.
        EXPECT_EQ(d.ImageSaveArmed.load(), 0u);
        auto posts = TakePosts();
        ASSERT_EQ(posts.size(), r.codes.size()) << r.status;
        for (size_t i = 0; i < posts.size(); i++)
            EXPECT_EQ(posts[i].code, r.codes[i]);
        if (r.error) {
            EXPECT_STREQ(posts[0].text.GetPtr(), r.error);
        }
        if (r.status == KD_CARD_READY && r.argument == KD_IMAGE_SAVE_ARGUMENT) {
            EXPECT_EQ(d.ImageEnd.load(), 0x1000F6180ull);
            EXPECT_EQ(posts[0].args[0], 1000u);
            EXPECT_EQ(posts[0].args[1], 16u);
            EXPECT_EQ(posts[0].args[2], 63u);
        }
    }
    // Not armed: no answer is taken.
    Send(Kd_MasterCard, KD_IMAGE_SAVE_ARGUMENT, Words({1, 0, KD_CARD_NONE, 0, 0, 0, 0}));
    EXPECT_TRUE(TakePosts().empty());
}

TEST_F(Dispatcher, ConfigurationClearsSaveNeeded)
{
    SaveNeeded = 1;
    std::vector<u32> words(KD_CONFIG_WORDS);
    for (u32 i = 0; i < KD_CONFIG_WORDS; i++)
        words[i] = 100 + i;
    std::vector<u8> data;
    for (u32 w : words)
        for (int i = 0; i < 4; i++)
            data.push_back(static_cast<u8>(w >> (8 * i)));
    Send(Kd_Config, 0, data);
    EXPECT_EQ(SaveNeeded.load(), 0u);
    EXPECT_EQ(d.ConfigBlock[20], 120u);
    auto posts = TakePosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].code, Gc_Configuration);
    ASSERT_EQ(posts[0].blockWords, KD_CONFIG_WORDS);
    EXPECT_EQ(posts[0].block[0], 100u);
    EXPECT_EQ(posts[0].block[20], 120u);
}

TEST_F(Dispatcher, ImageDataReachesTheSaveOnlyWhole)
{
    // The header is first block 8, a high word of 0 and the count, followed by count * 512 data
    // bytes, minus `extra`.
    auto message = [](u32 blocks, u32 extra) {
        std::vector<u8> d = Words({8, 0, blocks});
        d.resize(d.size() + size_t(blocks) * 512 - extra);
        return d;
    };
    Send(Kd_ImageData, 0, message(2, 0));
    Send(Kd_ImageData, 1, message(2, 1));
    // The clock moves 10 s between bad messages so that each size warning is shown rather than
    // counted as a repeat.
    clock.Advance(10000);
    Send(Kd_ImageData, 0, {1, 2, 3});
    clock.Advance(10000);
    // 0x00800000 blocks * 512 is 2^32, which wraps to 0 in 32 bits and would match a header with
    // no data; the message is refused.
    Send(Kd_ImageData, 0, Words({0, 0, 0x00800000}));
    Send(Kd_ImageData, 5); // the unit's error code needs no data
    ASSERT_EQ(host.images.size(), 2u);
    EXPECT_EQ(host.images[0], std::make_pair(0u, 12u + 1024u));
    EXPECT_EQ(host.images[1], std::make_pair(5u, 0u));
    EXPECT_EQ(warnings.Count("Bad Kd_ImageData size"), 3u);
}

TEST_F(Dispatcher, UndefinedFunctionsAreWarnedFunctionFourIgnored)
{
    for (u32 f : {0u, 2u, 3u, 18u}) {
        Send(f, 0);
        clock.Advance(10000);
    }
    Send(KD_UNIT_IGNORED, 0);
    EXPECT_EQ(warnings.Count("Undefined KDR Xfc_KdrM function received: "), 4u);
    // Undefined functions are named with four hex digits, so 18 appears as 0012h. KD_UNIT_IGNORED
    // gives no warning.
    EXPECT_EQ(warnings.Count("Undefined KDR Xfc_KdrM function received: 0012h"), 1u);
    EXPECT_TRUE(TakePosts().empty());
}

TEST_F(Dispatcher, AFloodOfBadMessagesIsOneWarningPerKindAndACount)
{
    for (int i = 0; i < 1000; i++) {
        Send(Kd_Color, 5, Words({4, 1, 2, 3}));  // before Kd_Id
        Send(Kd_PageText, 2, {'y'});             // before Kd_Id, another function
        Send(0x55, 0);                           // undefined
        Send(Kd_Config, 0, std::vector<u8>(10)); // too short
        // 1000 passes of 9 ms keep every repeat within 10 s of the first warning of its kind, so
        // each kind is shown once and the rest are counted.
        clock.Advance(9);
    }
    EXPECT_EQ(warnings.Size(), 4u);
    EXPECT_EQ(warnings.Count("Unexpected Kd_Color(5h) before Kd_Id received"), 1u);
    EXPECT_EQ(warnings.Count("Unexpected Kd_PageText(2h) before Kd_Id received"), 1u);
    EXPECT_TRUE(TakePosts().empty());

    // Ten seconds after the first of each, the next message brings the
    // counts into the global log, once.
    clock.Advance(1000);
    Send(Kd_LogText, 0, {'l', 'o', 'g'});
    Send(Kd_LogText, 0, {'l', 'o', 'g'});
    std::vector<std::string> lines;
    for (const TGuiCmdEvent& e : TakePosts()) {
        EXPECT_EQ(e.code, Gc_LogText);
        lines.push_back(e.text.GetPtr());
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "!W Warning repeated 999. more times within 10. s: Undefined KDR Xfc_KdrM "
                        "function received: 0055h");
    EXPECT_EQ(lines[1], "!W Warning repeated 999. more times within 10. s: Too short Kd_Config "
                        "received: 10. bytes (expected: 84.)");
    EXPECT_EQ(lines[4], "log");
    EXPECT_EQ(warnings.Size(), 4u);

    // A new connection logs what is still counted.
    Send(Kd_Color, 5, Words({4, 1, 2, 3}));
    Send(Kd_Color, 5, Words({4, 1, 2, 3}));
    EXPECT_EQ(warnings.Size(), 5u);
    // NewConnection flushes the repeat still counted for Kd_Color, posted as a single log line.
    d.NewConnection();
    auto posts = TakePosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_STREQ(posts[0].text.GetPtr(), "!W Warning repeated 1. more times within 10. s: "
                                         "Unexpected Kd_Color(5h) before Kd_Id received");
}
