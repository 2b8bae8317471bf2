// The operator's commands on the main window against a real session object
// that is never started: each command leaves its request in the session's
// queue (or nothing while no session exists), the dialogs it opens decide
// what follows, and the reboot question comes after the changes the unit
// takes only at its next start.
#include "apptest.h"
#include "sessionuifake.h"
#include "tencryptcontrol.h"
#include "tinterfaceselect.h"
#include "tsystempsw.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

using namespace apptest;

namespace
{

class CommandTest : public AppTest
{
protected:
    // AppTest::SetUp must run first, since it creates main and forms. The session object is made
    // but never started, and registering it as the global ServiceThread is what lets main's
    // handlers queue their requests on it.
    void SetUp() override
    {
        AppTest::SetUp();
        main->SetForms(&forms);
        session = std::make_unique<TServiceThread>(true, ui, nullptr);
        ServiceThread = session.get();
    }
    void TearDown() override
    {
        // The global is cleared before the session is destroyed, so it never points at a freed
        // object while the window closes in AppTest::TearDown.
        ServiceThread = nullptr;
        session.reset();
        AppTest::TearDown();
    }
    // The pending requests, oldest first, emptying the queue.
    std::vector<TPendingRequest> TakeRequests()
    {
        std::vector<TPendingRequest> out;
        // Done on each peeked request lets the next Peek return a later one. The loop stops when
        // Peek reports Rq_None, which leaves the queue empty for the next check.
        for (TPendingRequest r = session->Request.Peek(); r.code != Rq_None;
             r = session->Request.Peek()) {
            out.push_back(r);
            session->Request.Done(r);
        }
        return out;
    }
    static std::vector<i8> Codes(const std::vector<TPendingRequest>& requests)
    {
        std::vector<i8> codes;
        for (const TPendingRequest& r : requests)
            codes.push_back(r.code);
        return codes;
    }
    // The unit's settings shown: the settings controls usable.
    void Connected()
    {
        // ShowConfiguration is given a block of 21 words. The tests rely only on the settings
        // controls, such as ComboBox3, being enabled afterwards.
        main->SetSession(&view);
        const u32 block[21] = {0x6, 0, 0,          0,          0, 1, 0x1234, 0, 0, 0, 0,
                               0,   0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 1,      0, 1, 25};
        main->ShowConfiguration(block);
    }

    // The session view reports that not all units are detected. This is all that Connected needs
    // from a session.
    struct View : TSessionView {
        bool GetAllDetected() const override { return false; }
    } view;
    sessionfake::FakeSessionUi ui;
    std::unique_ptr<TServiceThread> session;
};

// One row per command: the handler to call, the request code and argument it must leave, and a
// name for failure messages.
struct RequestRow {
    void (TMain::*handler)();
    i8 code;
    u32 arg;
    const char* name;
};

TEST_F(CommandTest, EachCommandLeavesItsRequest)
{
    // Start queues argument 1. Stop and StopMasterImage both queue the same operation with
    // argument 2.
    static const RequestRow rows[] = {
        {&TMain::ButtonStartClick, Rq_Operation, 1, "Start"},
        {&TMain::ButtonStopClick, Rq_Operation, 2, "Stop"},
        {&TMain::StopMasterImageButtonClick, Rq_Operation, 2, "StopMasterImage"},
        {&TMain::ButtonSaveClick, Rq_SaveSettings, 0, "Save"},
        {&TMain::ButtonLoadClick, Rq_LoadSettings, 0, "Load"},
        {&TMain::ButtonDefaultsClick, Rq_Defaults, 0, "Defaults"},
        {&TMain::ButtonRebootClick, Rq_Reboot, 0, "Reboot"},
        {&TMain::SaveMasterImageButtonClick, Rq_ImageSave, 0, "SaveMasterImage"},
    };
    TMain* window = main;
    for (const RequestRow& row : rows) {
        (window->*row.handler)();
        // Taking the requests after every handler empties the queue, so each row sees only its own
        // request. The ASSERT stops at the first row that left no request or more than one.
        const std::vector<TPendingRequest> requests = TakeRequests();
        ASSERT_EQ(1u, requests.size()) << row.name;
        EXPECT_EQ(row.code, requests[0].code) << row.name;
        EXPECT_EQ(row.arg, requests[0].arg) << row.name;
    }
    // None of these commands asks or tells the operator anything.
    EXPECT_TRUE(TheBoxes().Records().empty());
}

TEST_F(CommandTest, SaveLoadAndDefaultsLockTheSettingsAtOnce)
{
    TMain* window = main;
    for (void (TMain::*handler)() :
         {&TMain::ButtonSaveClick, &TMain::ButtonLoadClick, &TMain::ButtonDefaultsClick}) {
        // Connected runs again on every pass because the previous handler left the settings
        // controls disabled.
        Connected();
        ASSERT_TRUE(main->Form().ComboBox3->isEnabled());
        (window->*handler)();
        EXPECT_FALSE(main->Form().ComboBox3->isEnabled());
        EXPECT_FALSE(main->Form().ButtonSave->isEnabled());
        EXPECT_FALSE(main->Form().Interface1->isEnabled());
    }
}

TEST_F(CommandTest, MasterImageButtonsWaitForTheUnit)
{
    Connected();
    main->Form().SaveMasterImageButton->setEnabled(true);
    main->Form().StopMasterImageButton->setEnabled(true);
    main->SaveMasterImageButtonClick();
    EXPECT_FALSE(main->Form().SaveMasterImageButton->isEnabled());
    EXPECT_FALSE(main->Form().StopMasterImageButton->isEnabled());
    // After Save Master Image the session's image end reads all ones.
    EXPECT_EQ(~u64(0), session->GetImageEnd());
}

TEST_F(CommandTest, SaveIpAsksToReboot)
{
    // With No, only Rq_SaveIp is queued. With Yes below, Rq_Reboot follows it, so the reboot is
    // asked for after the address is saved.
    TheBoxes().QueueAnswer(kIdNo);
    main->ButtonSaveIpClick();
    EXPECT_EQ(std::vector<i8>{Rq_SaveIp}, Codes(TakeRequests()));
    ASSERT_EQ(1u, TheBoxes().Records().size());
    const BoxRecord question = TheBoxes().Records()[0];
    EXPECT_TRUE(question.question);
    EXPECT_EQ(TMain::kRebootQuestion, question.text);
    EXPECT_EQ("KDR Manager V1.21", question.caption);

    TheBoxes().QueueAnswer(kIdYes);
    main->ButtonSaveIpClick();
    EXPECT_EQ((std::vector<i8>{Rq_SaveIp, Rq_Reboot}), Codes(TakeRequests()));
}

TEST_F(CommandTest, WithoutASessionNothingReachesTheUnit)
{
    // Only the global is cleared: the session object still exists, so TakeRequests can prove that
    // the handlers queued nothing on it.
    ServiceThread = nullptr;
    TMain* window = main;
    for (void (TMain::*handler)() :
         {&TMain::ButtonStartClick, &TMain::ButtonStopClick, &TMain::ButtonSaveClick,
          &TMain::ButtonLoadClick, &TMain::ButtonDefaultsClick, &TMain::ButtonRebootClick,
          &TMain::SaveMasterImageButtonClick, &TMain::StopMasterImageButtonClick})
        (window->*handler)();
    // The question still comes; Yes then does nothing.
    TheBoxes().QueueAnswer(kIdYes);
    main->ButtonSaveIpClick();
    EXPECT_EQ(1u, TheBoxes().Records().size());
    EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(CommandTest, SystemPasswordOnOkThenTheQuestion)
{
    // The dialog is modal and the handler blocks in it, so the answer must be set up beforehand.
    // The answer runs from a timer inside the dialog's event loop.
    OnNextModal<TSystemPsw>([](TSystemPsw* dialog) {
        dialog->SetPassword("NEW_PASS1");
        dialog->findChild<QPushButton*>("Button1")->click();
    });
    // This Yes is for the reboot question that comes only after OK. That is why Rq_Reboot follows
    // Rq_SystemPassword.
    TheBoxes().QueueAnswer(kIdYes);
    main->ButtonSystemPasswordClick();
    EXPECT_EQ((std::vector<i8>{Rq_SystemPassword, Rq_Reboot}), Codes(TakeRequests()));
    zString password;
    session->GetSystemPassword(password);
    EXPECT_STREQ("NEW_PASS1", password.GetPtr());

    TheBoxes().Clear();
    // On cancel there is neither a request nor the reboot question.
    OnNextModal<TSystemPsw>([](TSystemPsw* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    main->ButtonSystemPasswordClick();
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_TRUE(TheBoxes().Records().empty());
}

TEST_F(CommandTest, InterfaceMenuChangesTheInterfaceOnOkOnly)
{
    // Setting USB first lets the cancelled dialog show that the interface type is left unchanged.
    InterfaceType = kInterfaceUsb;
    std::string status;
    OnNextModal<TInterfaceSelect>([&](TInterfaceSelect* dialog) {
        status = dialog->findChild<QLineEdit*>("StatusLine")->text().toStdString();
        static_cast<QDialog*>(dialog)->reject();
    });
    main->Interface1Click();
    EXPECT_EQ("Please select interface", status);
    EXPECT_EQ(kInterfaceUsb, InterfaceType.load());
    EXPECT_TRUE(TakeRequests().empty());

    OnNextModal<TInterfaceSelect>([](TInterfaceSelect* dialog) {
        dialog->findChild<QRadioButton*>("InterfaceTypeRadioGroupItem3")->click();
        // The spaces around the address are dropped when it is stored, as the check of
        // GetHostAddress shows.
        dialog->findChild<QLineEdit*>("HostAddressEdit")->setText(" 127.0.0.2 ");
        dialog->findChild<QPushButton*>("OK")->click();
    });
    main->Interface1Click();
    EXPECT_EQ(kInterfaceUdpHost, InterfaceType.load());
    EXPECT_STREQ("127.0.0.2", GetHostAddress().GetPtr());
    EXPECT_EQ(1u, InterfaceChanged.load());
    EXPECT_EQ(std::vector<i8>{Rq_Reselect}, Codes(TakeRequests()));
}

TEST_F(CommandTest, EncryptionKeyReachesTheSession)
{
    OnNextModal<TEncryptControl>([](TEncryptControl* dialog) {
        dialog->findChild<QCheckBox*>("CheckBox1")->click();
        dialog->findChild<QLineEdit*>("Edit1")->setText("0123456789ABCDEF");
        dialog->findChild<QPushButton*>("Button2")->click();
    });
    main->ButtonEncryptClick();
    EXPECT_EQ(std::vector<i8>{Rq_Encryption}, Codes(TakeRequests()));
    // The 16 hex digits give 8 bytes with each pair's digits swapped, as in "01" giving 0x10.
    // memcmp covers all 16 bytes, so the remaining 8 key bytes must be zero.
    const u8 expected[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    EXPECT_EQ(0, memcmp(expected, session->ModuleKey, sizeof expected));
}

TEST_F(CommandTest, SoundFileDialog)
{
    QString filter, suffix, answer = "/snd/ring.wav";
    // The file dialog is replaced, so the test sees the filter and suffix asked for and chooses
    // the answer. An empty answer acts as a cancel.
    main->openFileName = [&](QWidget*, const QString& f, const QString& s) {
        filter = f;
        suffix = s;
        return answer;
    };
    main->ButtonSetDoneSoundClick();
    EXPECT_EQ("/snd/ring.wav", main->Form().Edit332->text());
    EXPECT_EQ("WAV files (*.wav)", filter);
    EXPECT_EQ("wav", suffix);
    answer = "/snd/buzz.wav";
    main->ButtonSetFailSoundClick();
    EXPECT_EQ("/snd/buzz.wav", main->Form().Edit331->text());
    // Cancelled: the previous path stays.
    answer.clear();
    main->ButtonSetDoneSoundClick();
    EXPECT_EQ("/snd/ring.wav", main->Form().Edit332->text());
}

TEST_F(CommandTest, GlobalLogCopyAndSelectAll)
{
    // Each line is copied with a "KDR1: " prefix. The lines are joined by newlines, with none
    // after the last line.
    main->WriteGlobalLog(0, "I one");
    main->WriteGlobalLog(0, "I two");
    main->SelectAll1Click();
    // Clearing the clipboard first makes sure the text checked comes from this copy.
    QApplication::clipboard()->clear();
    main->copt1Click();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("KDR1: I one\n")) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith("KDR1: I two"));
    // The pop-up menu runs the same.
    QApplication::clipboard()->clear();
    // Triggering the pop-up menu's action must give the same text as the handler.
    main->Form().copt1->trigger();
    EXPECT_EQ(copied, QApplication::clipboard()->text());
}

TEST_F(CommandTest, FailSoundBoxMakesTheCountWritable)
{
    // Connected enables the settings controls. The fail-sound box then toggles whether the count
    // of failed units can be edited.
    Connected();
    QCheckBox* box = main->Form().CheckBoxFailSound;
    EXPECT_FALSE(main->Form().EditNumberOfFailed->isEnabled());
    box->click();
    EXPECT_TRUE(main->Form().EditNumberOfFailed->isEnabled());
    box->click();
    EXPECT_FALSE(main->Form().EditNumberOfFailed->isEnabled());
}

} // namespace
