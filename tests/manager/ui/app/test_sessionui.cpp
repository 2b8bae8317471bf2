// The window's side of the session's seam, called from a worker thread as
// the session calls it: each call runs in the GUI thread with the program's
// dialogs and returns what the operator chose.
#include "apptest.h"
#include "qtext.h"
#include "tdevinterrogate.h"
#include "tinterfaceselect.h"
#include "tmsgbox.h"
#include "tselection.h"
#include "twindowsessionui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <atomic>
#include <thread>

using namespace apptest;

namespace
{

// The window is handed the fixture's forms, so its session calls use the same dialogs that the
// test reaches.
class SessionUiTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // SetForms must precede any session call that opens a dialog.
        main->SetForms(&forms);
    }
    // Runs call in a worker thread while the GUI thread serves it.
    void FromWorker(const std::function<void()>& call)
    {
        std::atomic<bool> done{false};
        // The call runs off the GUI thread, while the test thread keeps serving events until done
        // is set.
        std::thread worker([&] {
            call();
            done = true;
        });
        // If this times out, the join below still waits for the call to return.
        const bool finished = ProcessUntil([&] { return done.load(); });
        // Joining before the assert matters because ASSERT returns on failure, and destroying a
        // joinable std::thread calls std::terminate.
        worker.join();
        ASSERT_TRUE(finished);
    }
    TWindowSessionUi& Ui() { return main->SessionUi(); }
};

TEST_F(SessionUiTest, InterfaceChoice)
{
    std::string status;
    OnNextModal<TInterfaceSelect>([&](TInterfaceSelect* dialog) {
        status = dialog->findChild<QLineEdit*>("StatusLine")->text().toStdString();
        // Radio item 2 gives type 2.
        dialog->findChild<QRadioButton*>("InterfaceTypeRadioGroupItem2")->click();
        dialog->findChild<QPushButton*>("OK")->click();
    });
    u32 type = 0;
    zString host = "kept";
    bool chosen = false;
    // The message is shown in the dialog's status line, and the host is left as it was.
    FromWorker([&] { chosen = Ui().SelectInterface(type, host, "Cannot resolve", kRedColour); });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(2u, type);
    EXPECT_STREQ("kept", host.GetPtr());
    EXPECT_EQ("Cannot resolve", status);

    // Already open from the menu: that showing decides, the session's call
    // changes nothing.
    forms.InterfaceSelect->show();
    // The dialog is already visible, so this call returns false.
    FromWorker([&] { chosen = Ui().SelectInterface(type, host, "", kRedColour); });
    forms.InterfaceSelect->hide();
    EXPECT_FALSE(chosen);
}

TEST_F(SessionUiTest, UnitListAndChoice)
{
    OnNextModal<TSelection>([](TSelection* dialog) {
        EXPECT_EQ(0, dialog->ChosenIndex()); // the first line comes selected
        EXPECT_TRUE(dialog->findChild<QCheckBox*>()->isEnabled());
        dialog->SelectUnit(1);
        dialog->findChild<QCheckBox*>()->setChecked(true);
        dialog->accept();
    });
    i32 index = -1;
    bool ticked = false;
    FromWorker([&] {
        // The list is cleared and then filled line by line; the choice is made afterwards.
        Ui().ClearUnitList();
        Ui().AddUnitLine("KDR one S/N:1 at 127.0.0.2");
        Ui().AddUnitLine("KDR two S/N:2 at 127.0.0.3");
        index = Ui().ChooseUnit(true, ticked);
        // This fills DevSelList with the three names and selects index 2.
        Ui().SetChosenUnits(
            {"<All detected>", "KDR one S/N:1 at 127.0.0.2", "KDR two S/N:2 at 127.0.0.3"}, 2);
    });
    EXPECT_EQ(1, index);
    EXPECT_TRUE(ticked);
    QComboBox* list = main->Form().DevSelList;
    ASSERT_EQ(3, list->count());
    EXPECT_EQ("KDR two S/N:2 at 127.0.0.3", list->currentText());

    // Cancelled: no unit, the tick left as the caller had it.
    OnNextModal<TSelection>([](TSelection* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    ticked = false;
    // A rejected dialog returns -1 and does not touch the tick.
    FromWorker([&] { index = Ui().ChooseUnit(false, ticked); });
    EXPECT_EQ(-1, index);
    EXPECT_FALSE(ticked);
}

TEST_F(SessionUiTest, InterrogationOpensByMessageAndClosesByLine)
{
    TDevInterrogate* dialog = forms.DevInterrogate;
    bool shown = false;
    std::vector<std::string> lines;
    int progress = -1;
    FromWorker([&] {
        // Opening does not wait for the dialog, so the loop polls until it is visible.
        Ui().OpenInterrogation();
        while (!Ui().InterrogationVisible())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Ui().SetInterrogationLine(0, "UDP", -1);
        Ui().SetInterrogationLine(2, "Interface Card detected: 3/12", 25);
        // What the dialog shows while it is up (modal, so looked at from its
        // own loop).
        TGuiHost::Synchronize([&] {
            shown = dialog->isVisible();
            for (int i = 0; i < TDevInterrogate::kLineCount; ++i)
                lines.push_back(dialog->Line(i).GetPtr());
            progress = dialog->findChild<QProgressBar*>()->value();
        });
        // Index -1 closes the dialog.
        Ui().SetInterrogationLine(-1, "", -1);
    });
    EXPECT_TRUE(shown);
    // kLineCount is three here, as the compared vector shows.
    EXPECT_EQ((std::vector<std::string>{"UDP", "N/A", "Interface Card detected: 3/12"}), lines);
    EXPECT_EQ(25, progress);
    EXPECT_FALSE(Ui().InterrogationVisible());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(SessionUiTest, CloseErrorBoxesClosesOnlyTheUnitsBoxes)
{
    // This box carries the unit's caption and message; the other box shares neither.
    QPointer<TMsgBox> unitBox =
        ShowMsgBox(main, "Connection to KDR1 is lost", "KDR1: (KDR Manager V1.21)");
    QPointer<TMsgBox> otherBox = ShowMsgBox(main, "something else", "Other caption");
    FromWorker([&] { Ui().CloseErrorBoxes(); });
    // The box may be deleted, leaving the QPointer null, or only hidden; either case passes.
    ASSERT_TRUE(ProcessUntil([&] { return unitBox.isNull() || !unitBox->isVisible(); }));
    ASSERT_FALSE(otherBox.isNull());
    EXPECT_TRUE(otherBox->isVisible());
    // The remaining box is closed so that it does not outlive the test.
    otherBox->close();
}

TEST_F(SessionUiTest, SettingsShownAndWarnings)
{
    main->Form().Edit71->setText("ABCD");
    main->Form().IpOctets[0]->setText("192");
    main->Form().CheckBox17->setChecked(true);
    KdrConfigSnapshot config;
    KdrIpSnapshot ip;
    FromWorker([&] {
        // The snapshots read the form's current fields: Edit71 as the fill pattern, the first IP
        // octet, and CheckBox17 as the DHCP flag.
        config = Ui().ConfigSnapshot();
        ip = Ui().IpSnapshot();
        Ui().ShowWarning("Cannot resolve address string");
    });
    EXPECT_STREQ("ABCD", config.fillPattern.GetPtr());
    EXPECT_STREQ("192", ip.address[0].GetPtr());
    EXPECT_TRUE(ip.dhcp);
    // The warning box is recorded with the program's name and version as its caption.
    ASSERT_EQ(1u, TheBoxes().Records().size());
    EXPECT_EQ("Cannot resolve address string", TheBoxes().Records()[0].text);
    EXPECT_EQ("KDR Manager V1.21", TheBoxes().Records()[0].caption);
}

} // namespace
