// The small dialogs offscreen: their controls by name, the keys, the
// operator's filters, the key block, the interface choice and the modeless
// message boxes.
#include "dialogtestutil.h"
#include "tabout.h"
#include "tdevinterrogate.h"
#include "tencryptcontrol.h"
#include "tinterfaceselect.h"
#include "tmasterimageprep.h"
#include "tmsgbox.h"
#include "tsafemodemsg.h"
#include "tselection.h"
#include "tsystempsw.h"
#include "twaitstatemsg.h"
#include "ztext.h"
#include "zutest.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <functional>
#include <map>

// Builds the small dialogs offscreen and checks them through their child widgets by name. A table
// of dialog, control and text is compared against fresh instances from one factory map, and the
// same factories serve the Esc and Enter tests. Further tests type, paste and click into the
// password, key and interface dialogs to check input filtering, the hex key conversion and the OK
// rules, with a Recorder taking the resolving, messages and questions. The last test checks that
// modeless message boxes stack and delete themselves on close.
DIALOG_TEST_APP();

namespace
{

using dialogtest::Recorder;

// Gives the text a control shows, chosen by its widget kind. A combo box yields its items joined
// by |, as in "Block (512 bytes)|Byte|kByte|MByte|GByte". Any other kind, a progress bar among
// them, yields an empty string.
QString TextOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->toPlainText();
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i)
            items << c->itemText(i);
        return items.join('|');
    }
    return {};
}

// Looks a child up by type and name and records a failure naming it when absent; the pointer is
// returned either way.
template <typename T> T* Child(QWidget* dialog, const char* name)
{
    T* w = dialog->findChild<T*>(name);
    EXPECT_NE(nullptr, w) << name;
    return w;
}

using Factory = std::function<QDialog*()>;
// Built once on first call. Each factory makes a new dialog that the caller owns, and every dialog
// named in kControls must be a key here because lookups use at().
const std::map<std::string, Factory>& Factories()
{
    static const std::map<std::string, Factory> f = {
        {"InterfaceSelect", [] { return new TInterfaceSelect; }},
        {"Selection", [] { return new TSelection; }},
        {"DevInterrogate", [] { return new TDevInterrogate; }},
        {"About", [] { return new TAbout; }},
        {"SystemPsw", [] { return new TSystemPsw; }},
        {"EncryptControl", [] { return new TEncryptControl; }},
        {"WaitStateMsg", [] { return new TWaitStateMsg; }},
        {"SafeModeMsg", [] { return new TSafeModeMsg; }},
        {"MasterImagePrep", [] { return new TMasterImagePrep; }},
    };
    return f;
}

// An empty control selects the window title. A null text only asks for some non-empty text, while
// an empty text asks for none.
struct ControlRow {
    const char* dialog;
    const char* control; // "" for the caption
    const char* text;
};

const ControlRow kControls[] = {
    {"InterfaceSelect", "", "Management Interface Selection"},
    {"InterfaceSelect", "StatusLine", ""},
    {"InterfaceSelect", "InterfaceTypeRadioGroup", " Interface Type "},
    {"InterfaceSelect", "InterfaceTypeRadioGroupItem0", "Disconnected"},
    {"InterfaceSelect", "InterfaceTypeRadioGroupItem1", "USB"},
    {"InterfaceSelect", "InterfaceTypeRadioGroupItem2",
     "IP over Ethernet (local subnet auto-discovery, UDP 20069,20070)"},
    {"InterfaceSelect", "InterfaceTypeRadioGroupItem3",
     "IP over Ethernet (manual address configuration, UDP 20069,20070)"},
    {"InterfaceSelect", "GroupBox1", " IP Parameters "},
    {"InterfaceSelect", "Label1", "Duplicator IP or host name"},
    {"InterfaceSelect", "HostAddressEdit", ""},
    {"InterfaceSelect", "OK", "OK"},
    {"InterfaceSelect", "Cancel", "Cancel"},
    {"Selection", "", "KDR Device Selection"},
    {"Selection", "Label1", "Available KDR Devices:"},
    {"Selection", "SelectionList", ""},
    {"Selection", "CheckBox1", "Work with all detected devices (&multicast)"},
    {"Selection", "Button1", "OK"},
    {"Selection", "Button2", "Cancel"},
    {"DevInterrogate", "", "Device Interrogation Progress"},
    {"DevInterrogate", "Label3", "Interface:"},
    {"DevInterrogate", "Edit1", "N/A"},
    {"DevInterrogate", "Label1", "Requesting:"},
    {"DevInterrogate", "Edit2", "N/A"},
    {"DevInterrogate", "Label2", "Device State:"},
    {"DevInterrogate", "Edit3", "N/A"},
    {"DevInterrogate", "ProgressBar1", ""},
    {"About", "", "About KDR Manager"},
    {"About", "Label1", "KDR Manager V1.21  (May  5 2009)"},
    {"About", "Label2", nullptr},
    {"About", "Label3", nullptr},
    {"About", "Button1", "OK"},
    {"SystemPsw", "", "Enter System Password"},
    {"SystemPsw", "Label1", "System Password:"},
    {"SystemPsw", "Edit1", ""},
    {"SystemPsw", "Button1", "OK"},
    {"SystemPsw", "Button2", "Cancel"},
    {"EncryptControl", "", "Encryption Configuration"},
    {"EncryptControl", "CheckBox1", "Enable AES encryption"},
    {"EncryptControl", "Label2", "Enter 128 bit AES encryption key."},
    {"EncryptControl", "Label3", "It should appear as 16 characters HEX string."},
    {"EncryptControl", "Label4", "Example: 1A2B3C4D5E6F7A8B"},
    {"EncryptControl", "Label1", "AES Key"},
    {"EncryptControl", "Edit1", ""},
    {"EncryptControl", "Button2", "OK"},
    {"EncryptControl", "Button3", "Cancel"},
    {"WaitStateMsg", "", "What are Waitstates"},
    {"WaitStateMsg", "Memo1",
     "Some Flash cards can work faster than their official speed ratings.\n"
     "Changing wait-states to faster values (-1, -2) can make your card \n"
     "perform faster but can also cause a read/write errors. \n"
     "Use these parameters at your own risk. \n"
     "Return it to Normal (0) if errors are observed.\n"
     "\n"
     "Note that you have to enable verification to see if there are \n"
     "any errors during write operation."},
    {"WaitStateMsg", "Button1", "OK"},
    {"SafeModeMsg", "", "What is Safe Mode"},
    {"SafeModeMsg", "Memo1",
     "Safe mode is the type of operation designed for flash cards/drives \n"
     "that do not support operation with blocks of data smaller than 256 sectors.\n"
     "\n"
     "Use this mode if flash card shows Babble Errors in the log."},
    {"SafeModeMsg", "Button1", "OK"},
    {"MasterImagePrep", "", "Master Image File Selection"},
    {"MasterImagePrep", "Label1", "Image File Name:"},
    {"MasterImagePrep", "Edit1", ""},
    {"MasterImagePrep", "Button2", "&Browse"},
    {"MasterImagePrep", "Button1", "&Start Copying"},
    {"MasterImagePrep", "Button3", "&Cancel"},
    {"MasterImagePrep", "GroupBox1", " Custom Size Control "},
    {"MasterImagePrep", "CheckBox1", "Enable Custom Size"},
    {"MasterImagePrep", "Label30", "Units"},
    {"MasterImagePrep", "ComboBox7", "Block (512 bytes)|Byte|kByte|MByte|GByte"},
    {"MasterImagePrep", "Label28", "Starting Offset"},
    {"MasterImagePrep", "Edit327", "0"},
    {"MasterImagePrep", "Label29", "Size"},
    {"MasterImagePrep", "Edit328", "*"},
    {"MasterImagePrep", "Label31", "Legend:    * - Max. Size"},
};

TEST(DialogControls, CaptionsAndTextsByName)
{
    // One instance of each dialog, kept for the whole test so both passes below see the same
    // widgets.
    std::map<std::string, std::unique_ptr<QDialog>> dialogs;
    for (auto& [name, make] : Factories())
        dialogs[name].reset(make());
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(std::string(row.dialog) + "." + row.control);
        QDialog* d = dialogs.at(row.dialog).get();
        if (!*row.control) {
            EXPECT_EQ(QString(row.text), d->windowTitle());
            continue;
        }
        QWidget* w = d->findChild<QWidget*>(row.control);
        ASSERT_NE(nullptr, w);
        // Null text is used where only some text is required, as for the About labels.
        if (row.text)
            EXPECT_EQ(QString(row.text), TextOf(w));
        else
            EXPECT_FALSE(TextOf(w).isEmpty());
    }
    // Every control of every dialog carries its name.
    for (auto& [name, d] : dialogs) {
        // findChildren reaches nested controls too, so a named group box does not excuse its
        // unnamed children.
        for (QWidget* w : d->findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                qobject_cast<QGroupBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                qobject_cast<QProgressBar*>(w)) {
                EXPECT_FALSE(w->objectName().isEmpty())
                    << name << " " << w->metaObject()->className();
            }
        }
    }
    // Secrets never show.
    EXPECT_EQ(QLineEdit::Password,
              Child<QLineEdit>(dialogs["SystemPsw"].get(), "Edit1")->echoMode());
    EXPECT_EQ(QLineEdit::Password,
              Child<QLineEdit>(dialogs["EncryptControl"].get(), "Edit1")->echoMode());
}

// Esc cancels (2) and Enter is OK (1) from whichever control has the focus.
TEST(DialogKeys, EscCancelsEnterAccepts)
{
    const struct {
        const char* dialog;
        const char* focus;
    } rows[] = {
        {"Selection", "SelectionList"},
        {"Selection", "Button2"},
        {"About", "Button1"},
        {"SystemPsw", "Edit1"},
        {"EncryptControl", "CheckBox1"},
        {"WaitStateMsg", "Memo1"},
        {"SafeModeMsg", "Button1"},
        {"InterfaceSelect", "HostAddressEdit"},
        {"InterfaceSelect", "StatusLine"},
    };
    for (const auto& row : rows) {
        for (auto [key, result] : {std::pair{Qt::Key_Escape, kMrCancel}, {Qt::Key_Return, kMrOk}}) {
            SCOPED_TRACE(std::string(row.dialog) + "." + row.focus +
                         (key == Qt::Key_Escape ? " Esc" : " Enter"));
            // Selection's Button2 is its Cancel, so only Esc is checked there.
            if (key == Qt::Key_Return && std::string(row.focus) == "Button2")
                continue; // Enter on a focused Cancel presses Cancel
            // A fresh dialog for each key, so the result of Esc cannot carry over into the Enter
            // case.
            std::unique_ptr<QDialog> d(Factories().at(row.dialog)());
            Recorder rec;
            // The interface dialog gets the Recorder's services and the manual-IP type with a
            // host. That way OK passes its rules, and Enter closes the dialog rather than raising
            // a message.
            if (auto* s = qobject_cast<TInterfaceSelect*>(d.get())) {
                s->services = rec.Services();
                s->SetParameters(TInterfaceSelect::kTypeIpManual, "unit.test", kClWindowText, "");
            }
            d->show();
            QWidget* w = d->findChild<QWidget*>(row.focus);
            ASSERT_NE(nullptr, w);
            QTest::keyClick(w, key);
            EXPECT_FALSE(d->isVisible());
            EXPECT_EQ(result, d->result());
        }
    }
}

TEST(DialogKeys, InterrogationClosesOnlyByTheProgram)
{
    TDevInterrogate d;
    d.SetLine(1, "Identity");
    d.SetProgress(40);
    // A line and the progress were set so ResetLines has something to undo: lines go back to "N/A"
    // and the bar goes back to 0.
    d.ResetLines();
    EXPECT_TRUE(d.Line(1) == "N/A");
    EXPECT_EQ(0, Child<QProgressBar>(&d, "ProgressBar1")->value());
    // The dialog has no close button, Esc on neither the dialog nor an edit closes it, and close()
    // is refused. Only CloseByProgram hides it, with kMrOk.
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    QTest::keyClick(Child<QLineEdit>(&d, "Edit3"), Qt::Key_Escape);
    EXPECT_FALSE(d.close());
    EXPECT_TRUE(d.isVisible());
    d.SetLine(2, "Interface Card detected: 3/12");
    d.SetLine(3, "ignored");
    EXPECT_TRUE(d.Line(2) == "Interface Card detected: 3/12");
    d.CloseByProgram();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(kMrOk, d.result());
}

TEST(DialogKeys, SelectionKeepsItsListAndOffersAllDetected)
{
    TSelection d;
    d.AddUnit("KDR-A S/N:1 at 127.0.0.2");
    d.AddUnit("KDR-B S/N:2 at 127.0.0.3");
    d.SelectUnit(1);
    // Not offering all-detected disables the box; offering it again lets the click tick it.
    d.SetAllDetectedOffered(false);
    auto* box = Child<QCheckBox>(&d, "CheckBox1");
    EXPECT_FALSE(box->isEnabled());
    d.SetAllDetectedOffered(true);
    box->click();
    d.show();
    // Enter on the list accepts with the selected index, 1.
    QTest::keyClick(Child<QComboBox>(&d, "SelectionList"), Qt::Key_Return);
    EXPECT_EQ(kMrOk, d.result());
    EXPECT_EQ(1, d.ChosenIndex());
    EXPECT_TRUE(d.UnitLine(d.ChosenIndex()) == "KDR-B S/N:2 at 127.0.0.3");
    EXPECT_TRUE(d.AllDetectedTicked());
    d.SetAllDetectedOffered(false); // the tick stays
    EXPECT_TRUE(d.AllDetectedTicked());
    d.ClearUnits();
    EXPECT_EQ(0, d.UnitCount());
    EXPECT_EQ(-1, d.ChosenIndex());
}

// ---- the operator's edits ----

void Paste(QLineEdit* edit, const QString& text)
{
    // Goes through the clipboard so the edit's paste path, not its key path, meets the filter.
    QApplication::clipboard()->setText(text);
    edit->paste();
}

TEST(DialogFilters, PasswordKeepsDigitsCapitalsAndUnderscores)
{
    TSystemPsw d;
    d.show();
    auto* edit = Child<QLineEdit>(&d, "Edit1");
    // Typed lower case is raised and the hyphen is dropped, so "ab_1-x" becomes "AB_1X".
    QTest::keyClicks(edit, "ab_1-x");
    EXPECT_TRUE(d.Password() == "AB_1X");
    edit->clear();
    Paste(edit, "ab-C_9 z"); // pasted lower case is removed, not raised
    EXPECT_TRUE(d.Password() == "C_9");
    // A paste is filtered before it is cut: 79 allowed characters survive.
    edit->clear();
    // The twenty characters of "a-" are all dropped, leaving 85 Q, which are then cut to
    // kMaxLength.
    Paste(edit, QString("a-").repeated(10) + QString("Q").repeated(85));
    EXPECT_EQ(QString("Q").repeated(TSystemPsw::kMaxLength), edit->text());
    // At the limit, a typed key adds nothing.
    QTest::keyClick(edit, Qt::Key_W);
    EXPECT_EQ(TSystemPsw::kMaxLength, edit->text().size());
    // What the program puts in passes unfiltered.
    d.SetPassword("unit_pw-1");
    EXPECT_TRUE(d.Password() == "unit_pw-1");
}

TEST(DialogFilters, RemovalPutsTheCaretBackOnePlace)
{
    auto allowed = [](QChar c) { return IsDecimalDigit(c); };
    // Each row is text, caret, limit, expected text and expected caret. A removal moves the caret
    // back one place however many characters went: "ab12" with caret 2 loses two letters, yet the
    // caret only goes to 1. A limit cuts the text and clamps the caret, so "1234" with limit 3
    // ends with caret 3.
    const struct {
        const char* text;
        int caret;
        int limit;
        const char* result;
        int resultCaret;
    } rows[] = {
        {"12a3", 3, 0, "123", 2}, {"1234", 4, 3, "123", 3}, {"x", 1, 0, "", 0},
        {"ab12", 2, 0, "12", 1},  {"123", 1, 8, "123", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const TFilteredText f = FilterEditText(r.text, r.caret, allowed, r.limit);
        EXPECT_EQ(QString(r.result), f.text);
        EXPECT_EQ(r.resultCaret, f.caret);
    }
}

TEST(EncryptionKey, LowNibbleFirstAndZeroUpperHalf)
{
    // The first character of each pair is the low nibble, so "01" gives 0x10. An odd last
    // character stands alone, so "E" gives 0x0E. Characters past 16 are ignored, and bytes past 8
    // stay 0.
    const struct {
        const char* text;
        u8 key[8];
    } rows[] = {
        {"0123456789ABCDEF", {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}},
        {"0123456789ABCDE", {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0x0E}},
        {"F", {0x0F}},
        {"", {}},
        {"0123456789ABCDEF99", {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const TEncryptionKey key = EncryptionKeyFromText(r.text);
        // Initializer bytes a row leaves out are zero, so "F" expects 0x0F followed by zeros, and
        // "" expects all zeros.
        for (u32 i = 0; i < kEncryptionKeySize; ++i)
            EXPECT_EQ(i < 8 ? r.key[i] : 0, key[i]) << i;
    }
}

TEST(EncryptionKey, DialogGivesZerosUnlessTicked)
{
    TEncryptControl d;
    d.show();
    auto* box = Child<QCheckBox>(&d, "CheckBox1");
    auto* edit = Child<QLineEdit>(&d, "Edit1");
    // The key edit is disabled until the box is ticked.
    EXPECT_FALSE(edit->isEnabled());
    box->click();
    EXPECT_TRUE(edit->isEnabled());
    Paste(edit, "0x1f");
    EXPECT_EQ(QString("01"), edit->text()); // pasted lower case goes, the x goes
    edit->clear();
    // Typed lower case is raised, and the 17th character falls past the 16-character limit.
    QTest::keyClicks(edit, "0123456789abcdef0");
    EXPECT_EQ(QString("0123456789ABCDEF"), edit->text());
    const u8* key = d.GetEncryptionKey();
    // The pair "01" gives 0x10 in byte 0, and "EF" gives 0xFE in byte 7.
    EXPECT_EQ(0x10, key[0]);
    EXPECT_EQ(0xFE, key[7]);
    EXPECT_EQ(0x00, key[8]);
    box->click();
    EXPECT_FALSE(edit->isEnabled());
    // Unticked, the dialog gives an all-zero key even though the edit keeps its text.
    key = d.GetEncryptionKey();
    for (u32 i = 0; i < kEncryptionKeySize; ++i)
        EXPECT_EQ(0, key[i]) << i;
    EXPECT_EQ(QString("0123456789ABCDEF"), edit->text()); // kept for the next showing
}

// ---- the interface choice ----

class InterfaceSelectTest : public ::testing::Test
{
protected:
    // Every test's dialog sends resolving, messages and questions to the Recorder.
    void SetUp() override { d.services = rec.Services(); }
    void Ok()
    {
        d.show();
        Child<QPushButton>(&d, "OK")->click();
    }
    Recorder rec;
    TInterfaceSelect d;
};

TEST_F(InterfaceSelectTest, OkRules)
{
    // Each row sets the type and host, the Recorder's resolve error and answer, then checks
    // whether the dialog closes, the name resolved, the message and the question. Type 3 trims the
    // host before resolving it and refuses a blank one. On a resolve error it asks whether to use
    // the host anyway and closes only on Yes. Types 0 to 2 resolve nothing, whatever the host.
    const struct {
        u8 type;
        const char* host;
        const char* resolveError;
        int answer;
        bool closes;
        const char* resolved;
        const char* message;
        const char* question;
    } rows[] = {
        {3, " \tunit.test  ", "", kIdNo, true, "unit.test", nullptr, nullptr},
        {3, " \t ", "", kIdNo, false, nullptr, "Please enter host name or IP address", nullptr},
        {3, "", "", kIdNo, false, nullptr, "Please enter host name or IP address", nullptr},
        {3, "nowhere", "Cannot resolve.", kIdNo, false, "nowhere", nullptr,
         "Cannot resolve. Do you still wish to use this address?"},
        {3, "nowhere", "Cannot resolve.", kIdYes, true, "nowhere", nullptr,
         "Cannot resolve. Do you still wish to use this address?"},
        {0, " any ", "", kIdNo, true, nullptr, nullptr, nullptr},
        {1, "x", "", kIdNo, true, nullptr, nullptr, nullptr},
        {2, "", "", kIdNo, true, nullptr, nullptr, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " '" + r.host + "'");
        // A fresh Recorder and fresh services for each row, so each row's lists start empty.
        rec = Recorder();
        rec.resolveError = r.resolveError;
        rec.answers.push_back(r.answer);
        d.services = rec.Services();
        d.SetParameters(r.type, r.host, kClWindowText, "");
        // Clears the previous row's kMrOk, so a dialog that stays open reads kMrNone.
        d.setResult(kMrNone);
        Ok();
        EXPECT_EQ(r.closes, !d.isVisible());
        EXPECT_EQ(r.closes ? kMrOk : kMrNone, d.result());
        EXPECT_EQ(r.resolved ? std::vector<std::string>{r.resolved} : std::vector<std::string>{},
                  rec.resolved);
        EXPECT_EQ(r.message ? std::vector<std::string>{r.message} : std::vector<std::string>{},
                  rec.messages);
        EXPECT_EQ(r.question ? std::vector<std::string>{r.question} : std::vector<std::string>{},
                  rec.questions);
        // The buttons come back, and the host edit follows the type.
        EXPECT_TRUE(Child<QPushButton>(&d, "OK")->isEnabled());
        EXPECT_TRUE(Child<QPushButton>(&d, "Cancel")->isEnabled());
        // The host edit is enabled only for type 3.
        EXPECT_EQ(r.type == 3, Child<QLineEdit>(&d, "HostAddressEdit")->isEnabled());
        if (r.closes) {
            // A value no row uses, so the check shows that GetParameters wrote the type.
            u8 type = 9;
            zString host;
            d.GetParameters(type, host);
            EXPECT_EQ(r.type, type);
            zString trimmed;
            // The host comes back trimmed, so " any " returns as "any".
            EXPECT_TRUE(host == zTrim(trimmed, zString(r.host)));
        }
        // Hidden so the next row's Ok shows it afresh.
        d.hide();
    }
}

TEST_F(InterfaceSelectTest, NoTypeChosenAsksForOne)
{
    // Without a chosen type, OK asks for one and leaves the dialog open.
    Ok();
    EXPECT_EQ(std::vector<std::string>{"Please select the interface type"}, rec.messages);
    EXPECT_TRUE(d.isVisible());
}

TEST_F(InterfaceSelectTest, StatusKeepsItsColourAndTheRadioGreysTheHost)
{
    d.SetParameters(0, "", kClRed, "Cannot resolve address string");
    auto* status = Child<QLineEdit>(&d, "StatusLine");
    // An empty status keeps the last text and its red. A non-empty one replaces both, taking the
    // colour passed.
    d.SetParameters(1, "h", kClWindowText, "");
    EXPECT_EQ(QString("Cannot resolve address string"), status->text());
    EXPECT_EQ(QColor(Qt::red), status->palette().color(QPalette::Text));
    d.SetParameters(1, "h", kClWindowText, "Offline");
    EXPECT_NE(QColor(Qt::red), status->palette().color(QPalette::Text));

    auto* host = Child<QLineEdit>(&d, "HostAddressEdit");
    // Type 1 leaves the host greyed. Choosing item 3 makes it editable, and item 2 greys it again
    // and makes it read-only.
    EXPECT_FALSE(host->isEnabled());
    d.show();
    Child<QRadioButton>(&d, "InterfaceTypeRadioGroupItem3")->click();
    EXPECT_TRUE(host->isEnabled());
    EXPECT_FALSE(host->isReadOnly());
    Child<QRadioButton>(&d, "InterfaceTypeRadioGroupItem2")->click();
    EXPECT_FALSE(host->isEnabled());
    EXPECT_TRUE(host->isReadOnly());
    // Cancel leaves the caller's values alone: nothing is written here.
    QTest::keyClick(host, Qt::Key_Escape);
    EXPECT_EQ(kMrCancel, d.result());
}

TEST_F(InterfaceSelectTest, TypeOutsideTheListIsFatal)
{
    // Types run 0 to 3, so 4 ends the run with code 2 and this message; the parentheses are
    // escaped for the matcher.
    EXPECT_REPORT_EXIT(d.SetParameters(4, "", kClWindowText, ""), 2,
                       "Unknown interface type in SetParameters\\(\\)");
}

// ---- modeless message boxes ----

TEST(MsgBox, SeveralOpenEachFreedOnClose)
{
    QWidget owner;
    // Each box is shown at once and is modeless. It is titled by the third argument and shows the
    // text as plain text, tags and all.
    QPointer<TMsgBox> a = ShowMsgBox(&owner, "first <b>text</b>", "KDR1: one");
    QPointer<TMsgBox> b = ShowMsgBox(&owner, "second", "KDR1: two");
    QPointer<TMsgBox> c = ShowMsgBox(&owner, "third", "Other");
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->isVisible() && b->isVisible() && c->isVisible());
    EXPECT_FALSE(a->isModal());
    EXPECT_EQ(QString("KDR1: one"), a->windowTitle());
    EXPECT_EQ(QString("first <b>text</b>"), TextOf(Child<QPlainTextEdit>(a, "MsgMemo")));
    EXPECT_TRUE(a->OkButton()->isEnabled());
    // The button is the first child window, so a key sent there presses it.
    QWidget* first = nullptr;
    for (QObject* o : b->children())
        if ((first = qobject_cast<QWidget*>(o)))
            break;
    EXPECT_EQ(b->OkButton(), first);

    // Esc in a's memo closes a, and Space on b's button closes b. The boxes delete themselves
    // later, so FlushDeletes runs the deferred deletions before the QPointers are read.
    QTest::keyClick(Child<QPlainTextEdit>(a, "MsgMemo"), Qt::Key_Escape);
    QTest::keyClick(first, Qt::Key_Space);
    dialogtest::FlushDeletes();
    EXPECT_TRUE(!a && !b);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->isVisible());
    // c stayed open until its own Esc.
    QTest::keyClick(c, Qt::Key_Escape);
    dialogtest::FlushDeletes();
    EXPECT_FALSE(c);
}

} // namespace
