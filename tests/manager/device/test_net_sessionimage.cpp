// The master image save of a linked session over UDP against the simulated
// unit: the file compared byte for byte with the card, a range, the empty
// range, the operator's abort, an error code of the unit, a bad block
// offset, the link lost midway and a file that cannot be created. Every end
// keeps what was written and tells the window that the save is over.
#include "sessionrig.h"

#include "linktestutil.h"
#include "osnet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace sessionrig;
using reportcapture::Capture;

namespace
{

constexpr u32 kSmallCard = 300;
constexpr u32 kLargeCard = 40000; // long enough to stop in the middle

class Image : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(OsNetStartup()); }

    void Link(u32 blocks, const SimFaults& faults = SimFaults())
    {
        card = CardBytes(blocks);
        cardPath = dir.Path() + "/card.img";
        imagePath = dir.Path() + "/master.img";
        WriteFile(cardPath, card);
        SimUnitConfig config = UnitConfig();
        config.cardImage = cardPath;
        config.faults = faults;
        unit = std::make_unique<SimUnit>(config);
        ASSERT_TRUE(unit->Start()) << unit->LastError();
        rig.Start(kInterfaceUdpHost, "127.0.0.2");
        ASSERT_TRUE(rig.WaitLinked());
    }
    // The window's part: ask for the card, then choose the range and file.
    void Save(u64 start, u64 size, const std::string& path)
    {
        rig.session->RequestMasterImageSave();
        ASSERT_TRUE(rig.ui.poster.WaitCount(Gc_MasterCardInfo, 1, 5000));
        EXPECT_EQ(rig.session->GetImageEnd(), card.size() / 512);
        rig.session->SetImageRange(start, size);
        rig.session->RequestMasterImageFile(path.c_str());
    }
    bool WaitEnded(int ms = 30000) { return rig.ui.poster.WaitCount(Gc_ImageSaveEnded, 1, ms); }
    bool WaitBlocks(u32 n)
    {
        return rig.ui.poster.WaitFor(
            [&](const std::vector<TGuiCmdEvent>& events) {
                for (const TGuiCmdEvent& e : events)
                    if (e.code == Gc_CurrentLbn && e.args[0] + 1 >= n)
                        return true;
                return false;
            },
            10000);
    }
    std::string LastStatus() { return rig.ui.poster.Texts(Gc_OpStatus).back(); }
    // The file holds a whole number of blocks, each the card's own.
    void ExpectPrefix(u64 start)
    {
        const std::vector<u8> file = ReadBytes(imagePath);
        ASSERT_EQ(file.size() % 512, 0u);
        ASSERT_LE(start * 512 + file.size(), card.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), card.begin() + start * 512));
    }

    // A faster clock, when a test needs one, outlives every thread.
    std::optional<linktest::FastClock> fast;
    TestDir dir{"sessionimage"};
    std::vector<u8> card;
    std::string cardPath, imagePath;
    SessionRig rig;
    std::unique_ptr<SimUnit> unit;
};

} // namespace

TEST_F(Image, WholeCardAndARange)
{
    Capture warnings;
    Link(kSmallCard);
    Save(0, kSmallCard, imagePath);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(ReadBytes(imagePath), card);
    EXPECT_NE(LastStatus().find("Master Image Save operation completed, rx rate: "),
              std::string::npos);
    EXPECT_EQ(rig.ui.poster.Events().back().code, Gc_ImageSaveEnded);
    EXPECT_EQ(rig.session->ImageSave.ImageOutstanding.load(), -1);
    EXPECT_EQ(rig.session->ImageSave.ImageFile, nullptr);

    // Blocks 10 to 46: 37 blocks, asked for two at a time over IP.
    rig.ui.poster.Clear();
    const size_t asked = unit->CountRequests(Xfc_KdrM, Kd_ImageRequest);
    Save(10, 37, imagePath);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(ReadBytes(imagePath),
              std::vector<u8>(card.begin() + 10 * 512, card.begin() + 47 * 512));
    EXPECT_EQ(unit->CountRequests(Xfc_KdrM, Kd_ImageRequest) - asked, 19u);
    EXPECT_EQ(warnings.Size(), 0u);
}

TEST_F(Image, AnEmptyRangeCompletesAtOnce)
{
    Link(kSmallCard);
    const size_t asked = unit->CountRequests(Xfc_KdrM, Kd_ImageRequest);
    Save(5, 0, imagePath);
    ASSERT_TRUE(WaitEnded(5000));
    EXPECT_TRUE(ReadBytes(imagePath).empty());
    EXPECT_NE(LastStatus().find("completed"), std::string::npos);
    EXPECT_EQ(unit->CountRequests(Xfc_KdrM, Kd_ImageRequest), asked);
}

TEST_F(Image, StopAbortsTheSaveAndNotTheUnit)
{
    Link(kLargeCard);
    Save(0, kLargeCard, imagePath);
    ASSERT_TRUE(WaitBlocks(200));
    rig.session->RequestOperation(2);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(LastStatus().rfind("Master Image Save operation aborted by user, ", 0), 0u)
        << LastStatus();
    ExpectPrefix(0);
    EXPECT_GE(ReadBytes(imagePath).size(), 200u * 512);
    EXPECT_LT(ReadBytes(imagePath).size(), card.size());
    EXPECT_EQ(unit->CountRequests(Xfc_KdrM, Kd_Operation), 0u);
    // Late answers find no save and are dropped; the session goes on.
    rig.session->RequestLoadSettings();
    EXPECT_TRUE(rig.WaitLinked(2, 5000));
}

TEST_F(Image, UnitErrorAndBadOffsetEndTheSaveKeepingWhatCame)
{
    struct Row {
        const char* name;
        SimFaults faults;
        const char* reason;
    };
    SimFaults error;
    error.imageErrorCode = 5;
    error.imageErrorAt = 4;
    SimFaults offset;
    offset.imageOffsetError = 1;
    for (const Row& row : {Row{"error code", error, "Terminated (Error code:5), "},
                           Row{"offset", offset, "Terminated (Block offset mismatch"}}) {
        SCOPED_TRACE(row.name);
        Link(kSmallCard, row.faults);
        Save(0, kSmallCard, imagePath);
        ASSERT_TRUE(WaitEnded());
        EXPECT_EQ(LastStatus().rfind(row.reason, 0), 0u) << LastStatus();
        ExpectPrefix(0);
        EXPECT_LT(ReadBytes(imagePath).size(), card.size());
        EXPECT_EQ(rig.session->ImageSave.ImageOutstanding.load(), -1);
        rig.Stop();
        unit->Stop();
        rig.ui.poster.Clear();
    }
}

TEST_F(Image, LinkLostMidwayEndsTheSaveAndTheSessionComesBack)
{
    // The link gives up after its retries: the clock runs faster for both
    // ends, so that takes seconds, not a minute.
    fast.emplace(8);
    Link(kLargeCard);
    Save(0, kLargeCard, imagePath);
    ASSERT_TRUE(WaitBlocks(200));
    SimFaults silent;
    silent.silentLink = true;
    unit->SetFaults(silent);
    ASSERT_TRUE(WaitEnded(60000));
    EXPECT_EQ(LastStatus().rfind("Terminated (Connection lost), ", 0), 0u) << LastStatus();
    ExpectPrefix(0);
    EXPECT_EQ(rig.session->ImageSave.ImageFile, nullptr);
    ASSERT_TRUE(rig.ui.poster.WaitText(Gc_OpStatus, "Connection Lost: ", 60000));
    unit->SetFaults(SimFaults());
    EXPECT_TRUE(rig.WaitLinked(2, 60000));
}

TEST_F(Image, AFileThatCannotBeCreatedEndsTheSave)
{
    Link(kSmallCard);
    Save(0, kSmallCard, dir.Path() + "/no/such/folder/master.img");
    ASSERT_TRUE(WaitEnded(5000));
    EXPECT_EQ(LastStatus().rfind("Terminated (Could not ", 0), 0u) << LastStatus();
    EXPECT_EQ(rig.session->ImageSave.ImageOutstanding.load(), -1);
}

TEST_F(Image, TheUnitsOwnStreamFillsTheRangeAndNoMore)
{
    SimFaults stream;
    stream.imageStream = true;
    Link(kSmallCard, stream);
    Save(0, 200, imagePath);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(ReadBytes(imagePath), std::vector<u8>(card.begin(), card.begin() + 200 * 512));
    EXPECT_NE(LastStatus().find("completed"), std::string::npos);
}

TEST_F(Image, AnswersThatDoNotFitEndTheSave)
{
    Capture warnings;
    struct Row {
        const char* name;
        i32 countError;
        u32 shortLength;
    } rows[] = {{"count", 1, 0}, {"cut", 0, 700}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimFaults f;
        f.imageCountError = row.countError;
        f.imageShortLength = row.shortLength;
        f.imageFaultAt = 3;
        Link(kSmallCard, f);
        Save(0, kSmallCard, imagePath);
        ASSERT_TRUE(WaitEnded());
        // The message is refused (a warning) and the next one finds its block
        // missing.
        EXPECT_EQ(LastStatus().rfind("Terminated (", 0), 0u) << LastStatus();
        ExpectPrefix(0);
        rig.Stop();
        unit->Stop();
        rig.ui.poster.Clear();
    }
}

TEST_F(Image, AnEmptyMasterSlotStartsNoSave)
{
    SimFaults none;
    none.noCard = true;
    Link(kSmallCard, none);
    rig.session->RequestMasterImageSave();
    ASSERT_TRUE(WaitEnded(5000));
    EXPECT_EQ(rig.ui.poster.Count(Gc_MasterCardInfo), 0u);
    EXPECT_EQ(rig.ui.poster.Count(Gc_ErrorBox), 1u);
    EXPECT_EQ(rig.session->ImageSaveArmed.load(), 0u);
}
