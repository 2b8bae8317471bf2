// The master card's answer: its size shown, the image dialog opened over
// the session's card size, and on OK the range and the file handed to the
// session; on Cancel the window is given back through the queue.
#include "handlertest.h"
#include "sessionuifake.h"
#include "testdir.h"
#include "timagesavehandlers.h"
#include "tservicethread.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <optional>

namespace
{

using handlertest::Cmd;

// Checks the card size text built from cylinders, heads and sectors, and what Gc_MasterCardInfo
// does with the image dialog. The fixture points the global ServiceThread at its own session, and
// RunWithDialog answers the modal dialog from a zero timer while the command still runs. OK hands
// the session its range, its file and an Rq_ImageFile request, and locks the window's settings.
// Cancel, or no session at all, only posts Gc_ImageSaveEnded.
TEST(CardSize, Texts)
{
    // The rows fit a size in MB of LBNs / 2048 rounded to nearest. For example, 1000*16*63 =
    // 1008000 LBNs, and 1008000 / 2048 = 492.2 gives 492. 1024 LBNs is 0.5 and gives 1, while 1023
    // gives 0. A USB card drops the C/H/S part.
    const struct {
        u32 c, h, s;
        bool usb;
        const char* text;
    } rows[] = {
        {1000, 16, 63, false, "492 MB, 1008000 LBNs (C:1000 H:16 S:63)"},
        {1000, 16, 63, true, "492 MB, 1008000 LBNs"},
        {1, 1, 1024, true, "1 MB, 1024 LBNs"}, // rounds to the nearest MB
        {1, 1, 1023, true, "0 MB, 1023 LBNs"},
        {0, 16, 63, false, "0 MB, 0 LBNs (C:0 H:16 S:63)"},
        // A product past 64 bits saturates.
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, true,
         "9007199254740992 MB, 18446744073709551615 LBNs"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(std::string(r.text), CardSizeText(r.c, r.h, r.s, r.usb).GetPtr()) << r.text;
    // With 2 sectors the product passes 2^64 and saturates to all ones. With 1 sector it is
    // (2^32-1)^2, which still fits in 64 bits and comes back exact.
    EXPECT_EQ(~u64{0}, CardBlocks(0xFFFFFFFF, 0xFFFFFFFF, 2));
    EXPECT_EQ(u64{0xFFFFFFFF} * 0xFFFFFFFF, CardBlocks(0xFFFFFFFF, 0xFFFFFFFF, 1));
}

class MasterCard : public handlertest::HandlerTest
{
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        Connect();
        ServiceThread = &session_;
        // The session's end equals 1000*16*63, so a full-card OK leaves GetImageEnd at 1008000.
        session_.ImageEnd.store(1008000);
        // The services give 2^40 free bytes, so the dialog raises no space message. Any question
        // is answered No, and every message is recorded so OkStartsTheSave can expect none.
        imagePrep.services.freeBytes = [](const zString&) {
            return std::optional<u64>(u64{1} << 40);
        };
        imagePrep.services.askYesNo = [](const zString&) { return kIdNo; };
        imagePrep.services.showMessage = [this](const zString& t) {
            dialogMessages.emplace_back(t.GetPtr());
        };
    }
    // Clears the global so no later test reaches this session after it is destroyed.
    void TearDown() override { ServiceThread = nullptr; }

    // Runs Gc_MasterCardInfo; answer acts on the open dialog.
    void RunWithDialog(const TGuiCmdEvent& e, std::function<void()> answer)
    {
        bool shown = false;
        // The zero timer fires only once events are processed, and the test expects the dialog to
        // be visible by then. So the answer runs while Run(e) is still inside the dialog, and the
        // by-reference captures stay valid.
        QTimer::singleShot(0, main.get(), [&] {
            shown = imagePrep.isVisible();
            totalWhileOpen = TextOf("EditTotalLBN");
            answer();
        });
        Run(e);
        EXPECT_TRUE(shown);
    }

    sessionfake::FakeSessionUi ui_;
    // Declared after ui_, which it takes, so ui_ is built first.
    TServiceThread session_{true, ui_, nullptr};
    TestDir dir_{"kdr-mastercard"};
    std::vector<std::string> dialogMessages;
    std::string totalWhileOpen;
};

TEST_F(MasterCard, OkStartsTheSave)
{
    // A stale value, so the check below shows that OK resets it to 0.
    Find<QLineEdit>("EditCurLBN")->setText("77");
    const std::string path = dir_.Path() + "/master.img";
    RunWithDialog(Cmd(Gc_MasterCardInfo, "", 1000, 16, 63), [&] {
        imagePrep.findChild<QLineEdit*>("Edit1")->setText(QString::fromStdString(path));
        imagePrep.findChild<QPushButton*>("Button1")->click();
    });
    EXPECT_EQ("492 MB, 1008000 LBNs (C:1000 H:16 S:63)", totalWhileOpen);
    EXPECT_TRUE(dialogMessages.empty());
    EXPECT_EQ("Starting Offset: 0 LBN, Size: 1008000 LBN(s), ", TextOf("EditImageSize"));
    EXPECT_EQ("0", TextOf("EditCurLBN"));
    EXPECT_EQ(path, TextOf("EditSaveFileName"));

    // The session has the range and the file, and the request.
    EXPECT_EQ(0u, session_.ImageSave.ImageStart.load());
    EXPECT_EQ(1008000u, session_.GetImageEnd());
    EXPECT_STREQ(path.c_str(), session_.ImageSave.FileName().GetPtr());
    EXPECT_EQ(Rq_ImageFile, session_.Request.Pending());

    // Settings locked, only the image's stop usable.
    EXPECT_FALSE(Find("ButtonSave")->isEnabled());
    EXPECT_FALSE(Find("ButtonStart")->isEnabled());
    EXPECT_FALSE(Find("ButtonStop")->isEnabled());
    EXPECT_TRUE(Find("StopMasterImageButton")->isEnabled());
    EXPECT_TRUE(poster.codes.empty());
}

TEST_F(MasterCard, UsbCardWithAPartialRange)
{
    u32 block[kIdBlockWords] = {};
    block[3] = 3; // USB
    Run(handlertest::BlockCmd(Gc_DeviceInfo, block, kIdBlockWords));
    session_.ImageEnd.store(5000);
    const std::string path = dir_.Path() + "/part.img";
    RunWithDialog(Cmd(Gc_MasterCardInfo, "", 10, 10, 50), [&] {
        imagePrep.findChild<QCheckBox*>("CheckBox1")->click();
        imagePrep.findChild<QLineEdit*>("Edit327")->setText("100");
        imagePrep.findChild<QLineEdit*>("Edit328")->setText("400");
        imagePrep.findChild<QLineEdit*>("Edit1")->setText(QString::fromStdString(path));
        imagePrep.findChild<QPushButton*>("Button1")->click();
    });
    EXPECT_EQ("2 MB, 5000 LBNs", totalWhileOpen);
    EXPECT_EQ("Starting Offset: 100 LBN, Size: 400 LBN(s), ", TextOf("EditImageSize"));
    EXPECT_EQ(100u, session_.ImageSave.ImageStart.load());
    // Offset 100 and size 400 give the session a start of 100 and an end of 100 + 400 = 500.
    EXPECT_EQ(500u, session_.GetImageEnd());
}

TEST_F(MasterCard, CancelGivesTheWindowBack)
{
    RunWithDialog(Cmd(Gc_MasterCardInfo, "", 1000, 16, 63),
                  [&] { imagePrep.findChild<QPushButton*>("Button3")->click(); });
    EXPECT_EQ(std::vector<u32>{Gc_ImageSaveEnded}, poster.codes);
    EXPECT_EQ(Rq_None, session_.Request.Pending());
    EXPECT_EQ("", TextOf("EditImageSize"));
    EXPECT_EQ("", TextOf("EditSaveFileName"));
}

TEST_F(MasterCard, NoSessionNoDialog)
{
    ServiceThread = nullptr;
    Run(Cmd(Gc_MasterCardInfo, "", 1000, 16, 63));
    EXPECT_FALSE(imagePrep.isVisible());
    EXPECT_EQ(std::vector<u32>{Gc_ImageSaveEnded}, poster.codes);
}

} // namespace
