// The master image dialog: the range rules, the order of the questions and
// the file they guard, in a folder of the test's own, and the range controls.
#include "dialogtestutil.h"
#include "testdir.h"
#include "tmasterimageprep.h"
#include "zutest.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

// Tests the master image dialog and the free functions it uses. CheckImageRange turns the offset
// and size texts, a unit index and the card's block count into a block range or a refusal message.
// FreeSpaceQuestion, ImageFolder and FolderFreeBytes supply the free-space question. The fixture
// routes every question and message through a Recorder wired into `d.services`. CheckImageRequest
// must check the range, the name, the overwrite question and the free space, in that order, before
// it truncates the file. The later tests drive the buttons, keys and range controls as an operator
// would.
DIALOG_TEST_APP();

namespace
{

using dialogtest::Recorder;

TEST(ImageRange, AgainstTheCard)
{
    // Shared by the row whose offset equals the card size and by the row whose offset is "*",
    // which is rejected like an offset past the last block.
    const std::string offsetMessage =
        "Too large offset, please use LBN offset below or equal to 999";
    const std::string zeroMessage = "Cannot save 0 blocks, please enter positive integer";
    const struct {
        const char* start;
        const char* size;
        u32 unit;
        u64 card;
        bool ok;
        u64 wantStart, wantSize;
        std::string message;
    } rows[] = {
        {"0", "*", 0, 1000, true, 0, 1000, ""},
        {"999", "*", 0, 1000, true, 999, 1, ""},
        {"1000", "*", 0, 1000, false, 0, 0, offsetMessage},
        {"*", "1", 0, 1000, false, 0, 0, offsetMessage},
        {"10", "990", 0, 1000, true, 10, 990, ""},
        {"10", "991", 0, 1000, false, 0, 0,
         "Too large size, for this offset please use LBN size below or equal to 990 or '*' for "
         "max"},
        {"0", "0", 0, 1000, false, 0, 0, zeroMessage},
        {"0", "0", 3, 1000, false, 0, 0, zeroMessage},
        {"0", "513", 1, 1000, true, 0, 2, ""}, // bytes round up to whole blocks
        {"1", "0.3", 2, 1000, true, 2, 1, ""},
        {"0", "*", 0, 0, false, 0, 0,
         "Cannot save 0 blocks, the master card reports a size of 0 blocks"},
    };
    // Unit indexes follow the list Block, Byte, kByte, MByte, GByte. With "*" the size is the rest
    // of the card, so 999 gives 1000 − 999 = 1. A size of 513 bytes needs 2 blocks of 512. With
    // kByte, offset 1 is 1024 bytes, or 2 blocks. A size of 0.3 kB is 307.2 bytes, which rounds up
    // to 1 block. A card of 0 blocks has its own message, even with "*".
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.start) + " " + r.size + " unit " + std::to_string(r.unit));
        const TImageRange got = CheckImageRange(r.start, r.size, r.unit, r.card);
        EXPECT_EQ(r.ok, got.ok);
        EXPECT_EQ(r.message, got.message.GetPtr());
        if (r.ok) {
            EXPECT_EQ(r.wantStart, got.start);
            EXPECT_EQ(r.wantSize, got.size);
        }
    }
}

TEST(ImageRange, FreeSpaceQuestionAndFolder)
{
    // The image size is blocks × 512 bytes. Two blocks (1024 bytes) fit in 1024 free bytes, so no
    // question is asked. 1000 blocks are 512000 bytes, shown as 500 KB. The free 1535 bytes are
    // shown truncated to 1 KB.
    EXPECT_EQ(0u, FreeSpaceQuestion(2, 1024).GetLen());
    EXPECT_STREQ("Free space on the target drive is too small (1 KB) for the image (500 KB). Do "
                 "you wish to continue?",
                 FreeSpaceQuestion(1000, 1535).GetPtr());
    // A block count whose bytes do not fit 64 bits is too large, not small.
    EXPECT_NE(0u, FreeSpaceQuestion(u64{1} << 56, ~u64{0} - 1).GetLen());
    EXPECT_TRUE(ImageFolder("/a/b/c.img") == "/a/b");
    // The folder of a file at the root stays "/" instead of becoming empty.
    EXPECT_TRUE(ImageFolder("/c.img") == "/");
    TestDir dir("kdr-imgfree");
    EXPECT_TRUE(FolderFreeBytes(dir.Path().c_str()).has_value());
    EXPECT_FALSE(FolderFreeBytes((dir.Path() + "/missing").c_str()).has_value());
}

// Reads the whole file as text, so a test can tell an untouched file from one that was truncated.
std::string Contents(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MasterImagePrepTest : public ::testing::Test
{
protected:
    // The dialog is prepared for a card of 1000 blocks. All range expectations below rest on that
    // size.
    void SetUp() override
    {
        d.services = rec.Services();
        d.PrepareImageDialog(1000);
    }
    QLineEdit* Edit(const char* name) { return d.findChild<QLineEdit*>(name); }

    // The members are destroyed in reverse order: the dialog first, then the recorder, then the
    // folder.
    TestDir dir{"kdr-imgprep"};
    Recorder rec;
    TMasterImagePrep d;
};

TEST_F(MasterImagePrepTest, QuestionsComeBeforeTheFileIsTouched)
{
    const std::string exists = "The requested file already exists: \"";
    const std::string tooSmall = "Free space on the target drive is too small (1 KB) for the "
                                 "image (500 KB). Do you wish to continue?";
    const struct {
        const char* what;
        bool existing;
        std::vector<int> answers;
        std::optional<u64> freeBytes;
        bool ok;
        std::vector<std::string> questions; // "exists" stands for the overwrite question
        std::vector<std::string> messages;
    } rows[] = {
        {"new file", false, {}, u64{1} << 30, true, {}, {}},
        {"existing, No", true, {kIdNo}, u64{1} << 30, false, {"exists"}, {}},
        {"existing, Yes", true, {kIdYes}, u64{1} << 30, true, {"exists"}, {}},
        {"free space unknown",
         true,
         {kIdYes},
         std::nullopt,
         false,
         {"exists"},
         {"Cannot obtain free space for the target disk"}},
        {"too small, No", true, {kIdYes, kIdNo}, 1024, false, {"exists", tooSmall}, {}},
        {"too small, Yes", true, {kIdYes, kIdYes}, 1024, true, {"exists", tooSmall}, {}},
        {"new file, too small, No", false, {kIdNo}, 1024, false, {tooSmall}, {}},
    };
    // Each row uses its own file name, so an earlier row's file cannot make a later row look like
    // it is overwriting.
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = dir.Path() + "/master" + std::to_string(n++) + ".img";
        if (r.existing)
            std::ofstream(path) << "old image";
        // The recorder is replaced for each row, and the dialog is rewired to it. The queued
        // answers are handed out in the order the questions are asked.
        rec = Recorder();
        rec.answers.assign(r.answers.begin(), r.answers.end());
        rec.freeBytes = r.freeBytes;
        d.services = rec.Services();
        EXPECT_EQ(r.ok ? 1u : 0u, d.CheckImageRequest(path.c_str()));
        std::vector<std::string> questions = r.questions;
        for (std::string& q : questions)
            if (q == "exists")
                q = exists + path + "\". Overwrite it?";
        // A new file is never asked about overwriting. A too-small drive is asked about after the
        // overwrite answer. An unknown free space is a refusal message, not a question.
        EXPECT_EQ(questions, rec.questions);
        EXPECT_EQ(r.messages, rec.messages);
        // Accepting truncates the file, puts the path in the name edit, and asks for free space
        // only for the file's own folder.
        if (r.ok) {
            EXPECT_EQ("", Contents(path));
            EXPECT_EQ(QString::fromStdString(path), Edit("Edit1")->text());
            EXPECT_EQ(std::vector<std::string>{dir.Path()}, rec.freeSpaceFolders);
        } else if (r.existing) {
            EXPECT_EQ("old image", Contents(path));
        }
    }
}

TEST_F(MasterImagePrepTest, NameAndCreationRefusals)
{
    EXPECT_EQ(0u, d.CheckImageRequest(""));
    EXPECT_EQ(std::vector<std::string>{"Empty name specified, please enter valid file name"},
              rec.messages);

    rec.messages.clear();
    const std::string path = dir.Path() + "/missing/m.img";
    EXPECT_EQ(0u, d.CheckImageRequest(path.c_str()));
    ASSERT_EQ(1u, rec.messages.size());
    // Only the fixed prefix is checked. The text after " -- " is the reason for the failure.
    EXPECT_EQ(0u, rec.messages[0].find("Unable to open image file \"" + path + "\" -- "));

    // A file it cannot read is still recognised and protected.
    const std::string locked = dir.Path() + "/locked.img";
    std::ofstream(locked) << "x";
    chmod(locked.c_str(), 0);
    // Mode 0 makes the file unreadable. It must still count as existing, so the overwrite question
    // is asked.
    EXPECT_TRUE(TMasterImagePrep::ImageFileExists(locked.c_str()));
    rec.questions.clear();
    EXPECT_EQ(0u, d.CheckImageRequest(locked.c_str()));
    // Only the overwrite question is asked. No answers were queued, and the request is refused.
    EXPECT_EQ(1u, rec.questions.size());

    // The offset is checked before the name.
    rec.messages.clear();
    d.PrepareImageDialog(0);
    // A card of 0 blocks fails the range check first. Because of that, zero.img is never created,
    // and stat fails.
    EXPECT_EQ(0u, d.CheckImageRequest((dir.Path() + "/zero.img").c_str()));
    EXPECT_EQ(1u, rec.messages.size());
    struct stat s;
    EXPECT_NE(0, stat((dir.Path() + "/zero.img").c_str(), &s));
}

TEST_F(MasterImagePrepTest, StartCopyingClosesOnlyAfterAPassedCheck)
{
    d.show();
    auto* name = Edit("Edit1");
    auto* start = d.findChild<QPushButton*>("Button1");
    // The "a/../" is folded out of the shown name, although the folder "a" does not exist.
    name->setText(QString::fromStdString(dir.Path() + "/a/../b.img"));
    rec.freeBytes = std::nullopt;
    // With the free space unknown, the check fails and the dialog must stay open.
    start->click();
    EXPECT_TRUE(d.isVisible());
    rec.freeBytes = u64{1} << 30;
    // Return in the name edit acts like the start button. The check now passes, so the dialog
    // closes with kMrOk.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(kMrOk, d.result());
    EXPECT_EQ(QString::fromStdString(dir.Path() + "/b.img"), name->text());
    EXPECT_TRUE(d.ImageFileName() == (dir.Path() + "/b.img").c_str());
    // Both values start at 9 to show that GetImageRange overwrites them. The default range is the
    // whole card: offset 0, 1000 blocks.
    u64 first = 9, size = 9;
    d.GetImageRange(first, size);
    EXPECT_EQ(0u, first);
    EXPECT_EQ(1000u, size);

    d.show();
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_EQ(kMrCancel, d.result());

    rec.fileChoice = "/chosen/by/operator.img";
    // The browse button asks for .img files, and the chosen path replaces the name.
    d.findChild<QPushButton*>("Button2")->click();
    EXPECT_EQ(QString("Image files (*.img)"), rec.fileFilter);
    EXPECT_EQ(QString("img"), rec.fileSuffix);
    EXPECT_EQ(rec.fileChoice, name->text());
}

TEST_F(MasterImagePrepTest, RangeControlsFollowTheUnit)
{
    d.show();
    auto* box = d.findChild<QCheckBox*>("CheckBox1");
    auto* units = d.findChild<QComboBox*>("ComboBox7");
    auto* offset = Edit("Edit327");
    auto* size = Edit("Edit328");
    EXPECT_FALSE(units->isEnabled());
    EXPECT_FALSE(offset->isEnabled());
    box->click();
    EXPECT_TRUE(units->isEnabled() && offset->isEnabled() && size->isEnabled());

    // Typing keeps digits and dots (and the star in the size).
    offset->clear();
    // The offset drops the letter and the star. The size keeps the star and drops the letter.
    QTest::keyClicks(offset, "1a0*");
    EXPECT_EQ(QString("10"), offset->text());
    size->clear();
    QTest::keyClicks(size, "*x");
    EXPECT_EQ(QString("*"), size->text());

    // MByte to Block turns 10 into the blocks of 10 MB; the star stays.
    units->setCurrentIndex(3);
    emit units->activated(3);
    EXPECT_EQ(3u, d.SizeUnit());
    offset->setText("10");
    units->setCurrentIndex(0);
    emit units->activated(0);
    // 10 MB is 10 × 1048576 = 10485760 bytes. Divided by 512 that gives 20480 blocks.
    EXPECT_EQ(QString("20480"), offset->text());
    EXPECT_EQ(QString("*"), size->text());

    // Bytes that do not fit 64 bits: the message and "0".
    offset->setText("36028797018963968"); // 2^55 blocks
    units->setCurrentIndex(1);
    emit units->activated(1);
    EXPECT_EQ(QString("0"), offset->text());
    EXPECT_EQ(std::vector<std::string>{"Overflow occured converting LBN value to target units"},
              rec.messages);

    // Leaving an edit writes it in the unit's form.
    units->setCurrentIndex(2);
    emit units->activated(2);
    offset->setText("1.5");
    QFocusEvent leave(QEvent::FocusOut);
    QApplication::sendEvent(offset, &leave);
    // In kByte, a focus-out rewrites the value with six decimals.
    EXPECT_EQ(QString("1.500000"), offset->text());

    // Off after kByte, on again, 10 typed: read as 10 blocks.
    box->click();
    // Turning the box off resets the offset, the size and the unit. Because of that, the 10 typed
    // after turning it back on are read as blocks.
    EXPECT_EQ(QString("0"), offset->text());
    EXPECT_EQ(QString("*"), size->text());
    EXPECT_EQ(0, units->currentIndex());
    EXPECT_EQ(0u, d.SizeUnit());
    box->click();
    offset->clear();
    QTest::keyClicks(offset, "10");
    Edit("Edit1")->setText(QString::fromStdString(dir.Path() + "/part.img"));
    ASSERT_EQ(1u, d.CheckImageRequest(ZText(Edit("Edit1")->text())));
    u64 first = 0, count = 0;
    d.GetImageRange(first, count);
    EXPECT_EQ(10u, first);
    // A size of "*" from offset 10 on a 1000-block card leaves 990 blocks.
    EXPECT_EQ(990u, count);
}

} // namespace
