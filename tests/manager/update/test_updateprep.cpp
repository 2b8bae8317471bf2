// The preparation dialog offscreen: the image check as the operator sees
// it, Browse, the octet rules, the interface enabling, Esc and Start.
#include "dialogtestutil.h"
#include "imagebuilder.h"
#include "testdir.h"
#include "tupdateprep.h"
#include "updatetestutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <string>
#include <vector>

// Every test in this file builds the preparation dialog offscreen, and its message box and file
// chooser are replaced per test in the fixture below.
DIALOG_TEST_APP();

namespace
{

using updatetest::Unit;

// One dialog per test. Its message box and file chooser are swapped for lambdas that record into
// messages and filter, so a test can compare the text the operator would see and no modal window
// ever opens.
struct Prep : testing::Test {
    TestDir dir{"kdr-updateprep"};
    TUpdatePrep prep;
    std::vector<std::string> messages;
    QString choice;
    QString filter;

    Prep()
    {
        // Every message is appended in order, so a row can compare the whole vector; an empty
        // vector means the dialog showed nothing.
        prep.services.showMessage = [this](const zString& t) { messages.emplace_back(t.GetPtr()); };
        // Browse gets back whatever choice holds, and an empty choice acts as a cancelled chooser.
        // filter keeps the pattern the dialog asked with, so the test can check it.
        prep.services.openFileName = [this](QWidget*, const QString& f, const QString&) {
            filter = f;
            return choice;
        };
        // The image check compares against this version; the failing case below prints it as
        // "expected: KS.01.00.02.*".
        prep.SetExpectedHwVersion(Unit());
    }
    template <typename T> T* Get(const char* name) { return prep.findChild<T*>(name); }
    QLineEdit* Edit(const char* name) { return Get<QLineEdit>(name); }
    // Writes an image of two identical modules. With good false the vendor is set to 9, and the
    // check then reports KS.09.00.02.05 against the expected KS.01.00.02.*.
    std::string Image(const char* name, bool good = true)
    {
        ModuleSpec m;
        m.build = 7;
        if (!good)
            m.vendor = 9;
        const std::string path = dir.Path() + "/" + name;
        std::ofstream(path, std::ios::binary) << MakeModule(m) << MakeModule(m);
        return path;
    }
    std::string Result() { return Edit("EditImageVersion")->text().toStdString(); }
    // Red is judged by the result field's active text colour being exactly 255,0,0, the colour the
    // failed check leaves.
    bool Red()
    {
        return Edit("EditImageVersion")->palette().color(QPalette::Active, QPalette::Text) ==
               QColor(255, 0, 0);
    }
    bool StartEnabled() { return Get<QPushButton>("Button1")->isEnabled(); }
    // Sends a FocusOut event straight to the edit, so the dialog's on-leave checks run without
    // real focus or a visible window.
    void Leave(QLineEdit* edit)
    {
        QFocusEvent leave(QEvent::FocusOut);
        QApplication::sendEvent(edit, &leave);
    }
};

// With no image the result reads "N/A" and Start stays disabled. Setting an image does not check
// it; the check runs on show.
TEST_F(Prep, TheImageCheckAsShown)
{
    prep.show();
    EXPECT_EQ("N/A", Result());
    EXPECT_FALSE(StartEnabled());
    prep.hide();

    const std::string good = Image("fw.xmd");
    prep.SetFirmwareImage(good.c_str());
    prep.show(); // the check runs when the dialog is shown
    // Both modules were built with build 7, and this is the text the check makes of that pair.
    EXPECT_EQ("7.7  (OS:5-Mar-09, AP:5-Mar-09)", Result());
    EXPECT_FALSE(Red());
    EXPECT_TRUE(StartEnabled());
    prep.hide();

    // A wrong image, given by hand: red, Start disabled, the profile's
    // image stays the last good one.
    const std::string bad = Image("other.xmd", false);
    Edit("Edit1")->setText(QString::fromStdString(bad));
    Leave(Edit("Edit1"));
    EXPECT_EQ("Wrong hardware version: KS.09.00.02.05, expected: KS.01.00.02.*", Result());
    EXPECT_TRUE(Red());
    EXPECT_FALSE(StartEnabled());
    // A failed check leaves the profile's image at the last one that passed.
    EXPECT_EQ(good, prep.FirmwareImage().GetPtr());

    // An empty field is not checked and leaves the result as it was.
    Edit("Edit1")->clear();
    Leave(Edit("Edit1"));
    // Red stays on because the previous failed result is still shown.
    EXPECT_TRUE(Red());
}

// The chooser is offered both cases of the extension. The chosen file is checked at once and
// becomes the profile's image. An empty return leaves the field and Start as they were.
TEST_F(Prep, BrowseChecksTheChosenFile)
{
    choice = QString::fromStdString(Image("chosen.XMD"));
    QTest::mouseClick(Get<QPushButton>("Button2"), Qt::LeftButton);
    EXPECT_EQ("Xmd files (*.xmd *.XMD)", filter.toStdString());
    EXPECT_EQ(choice, Edit("Edit1")->text());
    EXPECT_TRUE(StartEnabled());
    EXPECT_EQ(choice.toStdString(), prep.FirmwareImage().GetPtr());

    choice.clear(); // cancelled: nothing changes
    QTest::mouseClick(Get<QPushButton>("Button2"), Qt::LeftButton);
    EXPECT_TRUE(StartEnabled());
    EXPECT_FALSE(Edit("Edit1")->text().isEmpty());
}

// The address keeps its first octet in the low byte: 0x0A01A8C0 shows 192 in EditIp1 and 10 in
// EditIp4. Typing drops non-digits and keeps at most three digits, so "1x2y34" becomes "123".
TEST_F(Prep, OctetsAsTypedAndLeft)
{
    prep.SetIpAddress(0x0A01A8C0);
    EXPECT_EQ("192", Edit("EditIp1")->text().toStdString());
    EXPECT_EQ("10", Edit("EditIp4")->text().toStdString());
    EXPECT_EQ(0x0A01A8C0u, prep.GetIpAddress());

    QLineEdit* ip2 = Edit("EditIp2");
    ip2->clear();
    QTest::keyClicks(ip2, "1x2y34");
    EXPECT_EQ("123", ip2->text().toStdString());

    // Each row types into one octet, leaves it, and expects the shown text and at most one
    // message. Values out of range are clamped to the nearest bound with a message: 224 in the
    // first octet becomes 223, 999 becomes 255, and 255 in the last octet becomes 254. Zero passes
    // silently in the first and last octets. An empty first octet becomes 0 silently, while an
    // empty third or fourth octet gets the "<Empty>" message. Leading zeros go, so "007" becomes
    // "7".
    const struct {
        const char* edit;
        const char* typed;
        const char* shown;
        const char* message;
    } rows[] = {
        {"EditIp1", "0", "0", nullptr},
        {"EditIp1", "", "0", nullptr},
        {"EditIp1", "224", "223",
         "224 is not a valid entry. Please specify a value between 1 and 223"},
        {"EditIp2", "999", "255",
         "999 is not a valid entry. Please specify a value between 0 and 255"},
        {"EditIp3", "", "0",
         "<Empty> is not a valid entry. Please specify a value between 0 and 255"},
        {"EditIp3", "007", "7", nullptr},
        {"EditIp4", "0", "0", nullptr},
        {"EditIp4", "255", "254",
         "255 is not a valid entry for the last octet of address. Please specify a value between "
         "1 and 254"},
        {"EditIp4", "", "0",
         "<Empty> is not a valid entry. Please specify a value between 0 and 255"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.edit) + " \"" + r.typed + "\"");
        // Cleared so that each row sees only its own messages.
        messages.clear();
        Edit(r.edit)->setText(r.typed);
        Leave(Edit(r.edit));
        EXPECT_EQ(r.shown, Edit(r.edit)->text().toStdString());
        EXPECT_EQ(r.message ? std::vector<std::string>{r.message} : std::vector<std::string>{},
                  messages);
    }
}

// setActiveWindow is needed because hasFocus is only true inside the active window. A dot moves
// focus to the next octet without being typed; in the last octet it is dropped and focus stays.
TEST_F(Prep, ADotMovesToTheNextOctet)
{
    prep.show();
    QApplication::setActiveWindow(&prep);
    Edit("EditIp1")->setFocus();
    QTest::keyClicks(Edit("EditIp1"), "10.");
    EXPECT_EQ("10", Edit("EditIp1")->text().toStdString());
    EXPECT_TRUE(Edit("EditIp2")->hasFocus());
    Edit("EditIp4")->setFocus();
    QTest::keyClicks(Edit("EditIp4"), "5.");
    EXPECT_EQ("5", Edit("EditIp4")->text().toStdString());
    EXPECT_TRUE(Edit("EditIp4")->hasFocus());
}

// activated is emitted by hand because setCurrentIndex alone does not emit it. Only Ethernet,
// index 0, enables the octets and the connection check. Indexes 1 and 2 enable only the COM port,
// and USB enables neither.
TEST_F(Prep, TheInterfaceDecidesWhatCanBeEdited)
{
    prep.show();
    QComboBox* list = Get<QComboBox>("ComboBoxInterface");
    ASSERT_EQ(4, list->count());
    EXPECT_EQ("Ethernet (UDP:20069)/Setup Mode", list->itemText(0).toStdString());
    EXPECT_EQ("USB/Setup Mode", list->itemText(3).toStdString());
    EXPECT_EQ(9, Get<QComboBox>("ComboBoxComPort")->count());
    const struct {
        int index;
        bool octets, check, com;
    } rows[] = {
        {0, true, true, false},
        {1, false, false, true},
        {2, false, false, true},
        {3, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        list->setCurrentIndex(r.index);
        emit list->activated(r.index);
        EXPECT_EQ(r.octets, Edit("EditIp3")->isEnabled());
        EXPECT_EQ(r.octets, !Edit("EditIp3")->isReadOnly());
        EXPECT_EQ(r.check, Get<QCheckBox>("CheckBoxConnCheck")->isEnabled());
        EXPECT_EQ(r.com, Get<QComboBox>("ComboBoxComPort")->isEnabled());
    }
    // Switching interfaces shows no message.
    EXPECT_TRUE(messages.empty());
}

// The password comes back exactly as set. Its field and label stay hidden, and the field is masked
// all the same.
TEST_F(Prep, ThePasswordStaysHiddenAndMasked)
{
    prep.SetPassword("UNIT_PSW");
    zString p;
    prep.GetPassword(p);
    EXPECT_STREQ("UNIT_PSW", p.GetPtr());
    prep.show();
    EXPECT_FALSE(Edit("EditPassword")->isVisible());
    EXPECT_FALSE(Get<QLabel>("Label7")->isVisible());
    EXPECT_EQ(QLineEdit::Password, Edit("EditPassword")->echoMode());
}

// Start validates the octets again. "255" was set without leaving the field, so the first click
// shows one message, clamps the octet to 254 and keeps the dialog open (result stays -1). The
// second click closes with kMrOk, and 254 appears as 0xFE in the high byte. The checked box reads
// as 1 and is unchecked again on the next show; Esc ends with kMrCancel.
TEST_F(Prep, StartChecksTheOctetsAgain)
{
    prep.SetFirmwareImage(Image("fw.xmd").c_str());
    prep.SetIpAddress(0x0A01A8C0);
    int result = -1;
    QObject::connect(&prep, &QDialog::finished, [&](int r) { result = r; });
    prep.show();
    Get<QCheckBox>("CheckBoxConnCheck")->setChecked(true);
    Edit("EditIp4")->setText("255"); // typed, and Enter pressed before leaving
    QTest::mouseClick(Get<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_EQ(-1, result);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("254", Edit("EditIp4")->text().toStdString());
    QTest::mouseClick(Get<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_EQ(kMrOk, result);
    EXPECT_EQ(0xFE01A8C0u, prep.GetIpAddress());
    EXPECT_EQ(1u, prep.SkipConnCheck());

    // Shown again: the check box starts unchecked.
    prep.show();
    EXPECT_EQ(0u, prep.SkipConnCheck());
    QTest::keyClick(&prep, Qt::Key_Escape);
    EXPECT_EQ(kMrCancel, result);
}

} // namespace
