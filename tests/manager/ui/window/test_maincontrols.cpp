// The main window's controls: names, captions, items and design texts, the
// port grid, the control tables, and which controls are usable in the three
// states.
#include "controlenable.h"
#include "tportgrid.h"
#include "windowtest.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

using namespace windowtest;

namespace
{

// Tests the main window's controls against tables. kCaptions gives each control's object name,
// shown text and leading label. Describe turns any control into the table's text form. kStates
// gives the enabled state of each control at start, when settings are usable, and when settings
// are locked. A lambda walks that table after each state change. The port grid tests check every
// cell of TControlTables by name, width, tab and layout position. The remaining tests change one
// governing control, such as operation mode, data source, burn-in, fail sound, custom size, misc
// flags or DHCP, and check the controls that follow it. WindowTest supplies `main`, Find, Connect,
// Block and the colour helpers.
const char kWaitStates[] = "-2 (Fastest)|-1 (Faster)|0 (Normal)|+1 (Slower)|+2 (Slowest)";
const char kOneToTen[] = "1|2|3|4|5|6|7|8|9|10";
const char kErase[] = "Erase log upon startup";

// A row matches one named control and fails the test if that control is missing. An empty text
// column still requires Describe to return "".
struct CaptionRow {
    const char* name;
    const char* text;    // caption, title, tab text, edit text or the items joined by "|"
    const char* caption; // the label that leads to the control, "" for none
};

const CaptionRow kCaptions[] = {
    {"TabSheet1", " KDR 1", ""},
    {"GlobalLogTab", "Global Log", ""},
    {"ButtonStart", "&Start", ""},
    {"ButtonStop", "Sto&p", ""},
    {"Interface1", "Interface", ""},
    {"About1", "About", ""},
    {"copt1", "Copy", ""},
    {"SelectAll1", "Select All", ""},
    {"ButtonSave", "Sa&ve", ""},
    {"ButtonLoad", "&Load", ""},
    {"ButtonDefaults", "Load De&faults", ""},
    {"DevSelList", "", "Current Device:"},
    {"GroupBox1", " Current Operation ", ""},
    {"CurOpString", "N/A", ""},
    {"GroupBox9", " All Operations ", ""},
    {"AllOpString", "N/A", ""},
    {"GroupBox7", " Last Error ", ""},
    {"LastErrorString", "N/A", ""},
    {"Panel1", "", ""},
    {"CheckBox1", "Format Slave Cards &Before Duplication", ""},
    {"ComboBox2", "FAT16-Quick|FAT16-Low-Level|FAT32-Quick|FAT32-Low-Level|Zeroize",
     "Forma&t Mode"},
    {"TabSheet2", "Monitor", ""},
    {"TabSheet7", "Slaves 1-21", ""},
    {"TabSheet8", "Slaves 22-42", ""},
    {"TabSheet9", "Slaves 43-60", ""},
    {"Edit329", "", ""},
    {"TabSheet5", "Device Information", ""},
    {"GroupSystemInformation", " System Information ", ""},
    {"Edit64", "N/A", "Firmware Version"},
    {"Edit65", "N/A", "Number of Ports"},
    {"Edit66", "N/A", "Flash Media Type"},
    {"Edit68", "N/A", "Device Copyright"},
    {"Edit69", "N/A", "Low Level"},
    {"Edit67", "N/A", "Serial Number:"},
    {"Edit130", "N/A", "Duplication Counter:"},
    {"GroupTemperature", " Temperature ", ""},
    {"EditTemperature", "N/A", ""},
    {"ButtonReboot", "Re&boot Device", ""},
    {"ButtonUpgrade", "&Upgrade Firmware", ""},
    {"ButtonSystemPassword", "Set System Password", ""},
    {"TabSheet6", "IP Settings", ""},
    {"GroupIpConfiguration", " IP Configuration ", ""},
    {"Edit73", "", "IP Address"},
    {"Edit77", "", "Subnet Mask"},
    {"Edit81", "", "Default Gateway"},
    {"CheckBox17", "Use D&HCP", ""},
    {"ButtonSaveIp", "Sa&ve IP Settings", ""},
    {"GroupEthernetInterface", " Ethernet Interface ", ""},
    {"Edit72", "N/A", "MAC Address"},
    {"Edit106", "N/A", "Duplex"},
    {"Edit107", "N/A", "Speed"},
    {"Edit108", "N/A", "MTU"},
    {"TabSheet3", " Duplication Settings", ""},
    {"ComboBox3", "Duplicate and Verify|Duplicate Only|Verify Only", "Operation &Mode"},
    {"ComboBox4", "Master Card/Drive|Fixed Pattern|Pseudo-random Pattern",
     "&Duplication Data Source"},
    {"Edit70", "", "Source &File"},
    {"Button1", "Select File", ""},
    {"Edit71", "", "Patter&n (16-bit hex word)"},
    {"GroupDuplicationParameters", " Duplication/Verification Parameters ", ""},
    {"ComboBox1", "1|2|3|4|5", "Number of Verification P&asses"},
    {"ComboBox8",
     "Master and Slaves must have the same size|All Slaves must have the same size, Master can "
     "differ|All sizes can differ (no checks done, min. size copied)",
     "Master/Slave si&ze control"},
    {"CheckBox3", "Duplicate Only Fil&es (for FAT12/16/32 Only)", ""},
    {"CheckBox6", "A&uto-Start", ""},
    {"CheckBox4", "Perform low-level &erase before duplication", ""},
    {"CheckBox7", "Perform low-level erase afte&r duplication", ""},
    {"CheckBox16", "Perform burn-&in media test before duplication", ""},
    {"ComboBox10", kOneToTen, "Number of &passes"},
    {"GroupCustomSize", " Custom Size Control ", ""},
    {"CheckBoxLBNEnable", "Enable Custom Size", ""},
    {"ComboBox7", "Block (512 bytes)|Byte|kByte|MByte|GByte", "Units"},
    {"Edit327", "0", "Starting Offset"},
    {"Edit328", "*", "Size"},
    {"ButtonEncrypt", "Set Encryption Parameters", ""},
    {"TabSheet4", "Device Log", ""},
    {"CheckBoxDevLogFile", "Write Log to DevLog.log", ""},
    {"CheckBoxBinaryRxLogFile", "Write Binary &Rx/Tx Log to rxtxdump.bin", ""},
    {"CheckboxLAPDFile", "Write &LAPD Log to KdrLap.log", ""},
    {"CheckBoxEraseDevLog", kErase, ""},
    {"CheckBoxEraseBinaryLog", kErase, ""},
    {"CheckboxEraseLAPD", kErase, ""},
    {"TabSheet10", "Tools", ""},
    {"GroupImageCreator", " Master Card/Drive Image Creator ", ""},
    {"SaveMasterImageButton", "Create &Image File of Master Flash Card", ""},
    {"StopMasterImageButton", "Stop &Operation", ""},
    {"EditTotalLBN", "", "Total Size"},
    {"EditImageSize", "", "Image Parms"},
    {"EditCurLBN", "", "Current LBN"},
    {"EditSaveFileName", "", "Filename"},
    {"TabSheet12", "Debug", ""},
    {"GroupMiscParameters", " Misc. Parameters ", ""},
    {"CheckBox2", "Auto-restart duplication", ""},
    {"CheckBox5", "Stop if any error", ""},
    {"CheckBox8", "Use only first module", ""},
    {"CheckBox9", "Cycled module detection", ""},
    {"CheckBox10", "Cycled flash card detection", ""},
    {"CheckBox11", "Auto-reboot after duplication is \"Done\"", ""},
    {"CheckBox14", "Old Master RAM", ""},
    {"CheckBox15", "Old Slave RAM", ""},
    {"ComboBox9", kOneToTen, "Bad Sector Retries"},
    {"Edit131", "", "Test &Code"},
    {"GroupModulesRecovery", " Modules Error Recovery ", ""},
    {"CheckBox12", "Auto-recover after hardware errors", ""},
    {"CheckBox13", "Auto-recover after software errors", ""},
    {"GroupHardwareTuning", " Hardware Tuning ", ""},
    {"ComboBox5", kWaitStates, "Mas&ter Card Waitstates"},
    {"ComboBox6", kWaitStates, "Sl&ave Card Waitstates"},
    {"SafeModeCheckBox", "Safe mode for Slaves", ""},
    {"Button2", "What are Waitstates", ""},
    {"Button3", "What is safe mode", ""},
    {"Edit330", "", "Fan \"On\" Temperature, deg. C"},
    {"TabSheet13", "Audio Alarms", ""},
    {"GroupAudioAlarms", " Audio Alarms ", ""},
    {"CheckBoxDoneSound", "Operation &Complete", ""},
    {"Edit332", "", ""},
    {"ButtonSetDoneSound", "Browse", ""},
    {"CheckBoxFailSound", "Operation &Failed", ""},
    {"Edit331", "", ""},
    {"ButtonSetFailSound", "Browse", ""},
    {"EditNumberOfFailed", "", "If Number of failed drives is greater than"},
    {"CheckBoxSysLogFile", "Write log to SysLog.log", ""},
    {"CheckBoxEraseGlobalLog", kErase, ""},
    {"QueueStateProgressBar", "", "Internal Queue:"},
    {"BufStateProgressBar", "", "Internal RxTx Buf"},
    {"MainPageControl", "", ""},
    {"PageControl1", "", ""},
    {"PageControl2", "", ""},
    {"ProgressBar1", "", ""},
    {"MainMenu1", "", ""},
    {"PopupMenu1", "", ""},
    {"MemoLog", "", ""},
    {"MemoAuxLog", "", ""},
};

// Fixture for all tests in this file. It adds only Describe to WindowTest.
class MainControlsTest : public WindowTest
{
protected:
    // What a control shows, in the form of the table.
    std::string Describe(QObject* control) const
    {
        // The checks run in order from the most specific type to the most general. QAction comes
        // first, because an action is not a widget. Check boxes and push buttons are both
        // QAbstractButton and share one branch.
        if (auto* action = qobject_cast<QAction*>(control))
            return action->text().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            return button->text().toStdString();
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            return edit->text().toStdString();
        if (auto* label = qobject_cast<QLabel*>(control))
            return label->text().toStdString();
        if (auto* group = qobject_cast<QGroupBox*>(control))
            return group->title().toStdString();
        // A list is described by all of its items joined with "|", not by its current text. This
        // matters because lists start with no current item.
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items << list->itemText(i);
            return items.join('|').toStdString();
        }
        // A control that matches none of the types above is looked up as a page in every tab
        // widget. Tab sheets are described this way. Anything that is not a page gives "".
        for (QTabWidget* tabs : main->findChildren<QTabWidget*>()) {
            const int index = tabs->indexOf(qobject_cast<QWidget*>(control));
            if (index >= 0)
                return tabs->tabText(index).toStdString();
        }
        return "";
    }
};

TEST_F(MainControlsTest, EveryControlHasItsNameCaptionItemsAndDesignText)
{
    for (const CaptionRow& row : kCaptions) {
        QObject* control = main->findChild<QObject*>(QString::fromLatin1(row.name));
        ASSERT_NE(nullptr, control) << row.name;
        EXPECT_EQ(row.text, Describe(control)) << row.name;
        // Menu actions are not widgets, so for them only the text is checked.
        if (auto* widget = qobject_cast<QWidget*>(control)) {
            EXPECT_EQ(row.caption, CaptionOf(widget)) << row.name;
        }
    }
    // Lists show nothing until the unit's settings arrive; the size unit
    // starts at blocks.
    for (QComboBox* list : main->findChildren<QComboBox*>()) {
        EXPECT_FALSE(list->isEditable()) << list->objectName().toStdString();
        // ComboBox7 is the one exception: it starts at index 0 (Block).
        if (list->objectName() != "ComboBox7") {
            EXPECT_EQ(-1, list->currentIndex()) << list->objectName().toStdString();
        }
    }
    EXPECT_EQ(0, Find<QComboBox>("ComboBox7")->currentIndex());

    QStringList notes;
    for (QLabel* label : main->findChildren<QLabel*>())
        notes << label->text();
    EXPECT_TRUE(notes.contains("Note: Active after Reboot!"));
    EXPECT_TRUE(notes.contains("Legend:    * - Max. Size"));

    for (const char* hidden : {"CheckBox1", "ComboBox2", "ButtonSystemPassword"})
        EXPECT_TRUE(Find(hidden)->isHidden()) << hidden;
    for (const char* readOnly :
         {"Edit64", "Edit72", "EditTemperature", "Edit332", "EditCurLBN", "Edit329"})
        EXPECT_TRUE(Find<QLineEdit>(readOnly)->isReadOnly()) << readOnly;
    // Plain text makes these labels show text exactly as received, never parsed as rich text.
    for (const char* unit : {"CurOpString", "AllOpString", "LastErrorString", "Panel1"})
        EXPECT_EQ(Qt::PlainText, Find<QLabel>(unit)->textFormat()) << unit;

    // The window's starting size, and the smallest size it accepts.
    EXPECT_EQ(QSize(1008, 722), main->size());
    EXPECT_EQ(QSize(300, 400), main->minimumSize());
}

TEST_F(MainControlsTest, SmallWindowScrollsDownToItsMinimum)
{
    Show();
    // A resize below the minimum stops at 300×400. The content then scrolls in both directions
    // inside MainScroll.
    main->resize(100, 100);
    QApplication::processEvents();
    EXPECT_EQ(QSize(300, 400), main->size());
    auto* scroll = Find<QScrollArea>("MainScroll");
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    main->resize(2000, 1400);
    QApplication::processEvents();
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
}

TEST_F(MainControlsTest, PortGridHoldsSixtyOneRowsOnTheirTabs)
{
    const TControlTables& t = main->Tables();
    QLineEdit* const* columns[TPortGrid::kColumns] = {t.PortLed, t.PortLabel, t.PortText1,
                                                      t.PortText2, t.PortText3};
    QWidget* const tabs[3] = {Find("TabSheet7"), Find("TabSheet8"), Find("TabSheet9")};
    const u32 first[3] = {1, 22, 43};
    // Row 0 is the master. Rows 1–21, 22–42 and 43–60 sit on the three slave tabs.
    for (u32 row = 0; row < TControlTables::kPortRows; ++row) {
        // For example, row 22 maps to tab 1 and row 60 maps to tab 2. Row 0 maps to -1, which
        // means it is on no slave tab.
        const int tab = row == 0 ? -1 : row < 22 ? 0 : row < 43 ? 1 : 2;
        for (u32 c = 0; c < TPortGrid::kColumns; ++c) {
            QLineEdit* cell = columns[c][row];
            ASSERT_NE(nullptr, cell) << row << "/" << c;
            EXPECT_EQ(TPortGrid::CellName(row, static_cast<TPortColumn>(c)), cell->objectName());
            EXPECT_EQ(TPortGrid::kColumnWidth[c], cell->minimumWidth());
            EXPECT_EQ(TPortGrid::kColumnWidth[c], cell->maximumWidth());
            EXPECT_TRUE(cell->isReadOnly());
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(i == tab, tabs[i]->isAncestorOf(cell)) << row;
            if (tab < 0)
                continue;
            // Ten rows in the left column, the rest in the right one.
            auto* grid = static_cast<QGridLayout*>(tabs[tab]->layout());
            int r = 0, col = 0, rs = 0, cs = 0;
            grid->getItemPosition(grid->indexOf(cell), &r, &col, &rs, &cs);
            const u32 index = row - first[tab];
            // Within a tab, index 0–9 fills layout rows 0–9 on the left. Later indexes go to the
            // right half, starting again at layout row 0. For example, slave 15 has index 14,
            // which puts it in layout row 4 on the right.
            EXPECT_EQ(static_cast<int>(index < 10 ? index : index - 10), r) << row;
            EXPECT_EQ(index < 10, col < static_cast<int>(TPortGrid::kColumns)) << row;
        }
        // The LED cell is always disabled. Its disabled base colour is set to the button face.
        EXPECT_FALSE(t.PortLed[row]->isEnabled());
        EXPECT_EQ(ButtonFaceColour(),
                  t.PortLed[row]->palette().color(QPalette::Disabled, QPalette::Base));
        // The label column shows "M" for the master and the port number for every other row.
        EXPECT_EQ(row == 0 ? QString("M") : QString::number(row), t.PortLabel[row]->text());
    }
    // Rows 0 and 1, and some cells of row 21, keep their design names instead of the generated
    // CellName.
    const char* const named[][5] = {{"Edit85", "Edit23", "Edit25", "Edit24", "Edit129"},
                                    {"Edit86", "Edit1", "Edit2", "Edit3", "Edit109"}};
    for (u32 row = 0; row < 2; ++row)
        for (u32 c = 0; c < TPortGrid::kColumns; ++c)
            EXPECT_EQ(named[row][c], columns[c][row]->objectName().toStdString());
    EXPECT_EQ("Edit132", t.PortLed[21]->objectName().toStdString());
    EXPECT_EQ("Edit136", t.PortText3[21]->objectName().toStdString());

    // The single references are the form's controls.
    EXPECT_EQ(Find("Edit130"), t.DuplicationCounter);
    EXPECT_EQ(Find("Edit130"), t.Edit130);
    EXPECT_EQ(Find("Edit76"), t.IpAddress[3]);
    EXPECT_EQ(Find("Edit80"), t.IpMask[3]);
    EXPECT_EQ(Find("Edit81"), t.IpGateway[0]);
    EXPECT_EQ(Find("Edit329"), t.Edit329);
    EXPECT_EQ(Find("PageControl2"), t.PageControl2);
}

TEST_F(MainControlsTest, DisabledControlsKeepTheColourTheyWereGiven)
{
    QLineEdit* edit = Find<QLineEdit>("Edit330");
    // Disabling an edit also makes it read-only. It paints the base colour with the button face in
    // all three colour groups, so the colour does not change with focus or enabled state.
    DisableEdit(edit);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(edit->isReadOnly());
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(ButtonFaceColour(), edit->palette().color(g, QPalette::Base));
    EnableEdit(edit);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_FALSE(edit->isReadOnly());
    // Enabling the edit restores the window colour for the disabled group.
    EXPECT_EQ(WindowColour(), edit->palette().color(QPalette::Disabled, QPalette::Base));
    QWidget* list = Find("ComboBox9");
    DisableControl(list);
    EXPECT_EQ(ButtonFaceColour(), list->palette().color(QPalette::Disabled, QPalette::Base));
    EnableControl(list);
    EXPECT_TRUE(list->isEnabled());
}

// Usable in the three states: all disabled (the start), settings usable
// (Duplicate and Verify from the master card, no burn-in, no custom size, no
// fail sound, every unit detected) and settings locked.
struct StateRow {
    const char* name;
    bool atStart;
    bool usable;
    bool locked;
};
const StateRow kStates[] = {
    {"ButtonStart", false, false, false},
    {"ButtonStop", false, false, false},
    {"ButtonReboot", false, true, true},
    {"ButtonSystemPassword", false, false, false},
    {"ButtonSaveIp", false, true, true},
    {"ButtonUpgrade", true, true, true},
    {"DevSelList", false, true, true},
    {"Edit73", false, true, true},
    {"Edit84", false, true, true},
    {"CheckBox17", false, true, true},
    {"ButtonSave", false, true, false},
    {"ButtonLoad", false, true, false},
    {"ButtonDefaults", false, true, false},
    {"ComboBox3", false, true, false},
    {"ComboBox4", false, true, false},
    {"ComboBox5", false, true, false},
    {"ComboBox6", false, true, false},
    {"SafeModeCheckBox", false, true, false},
    {"Edit70", false, false, false},
    {"Button1", false, false, false},
    {"Edit71", false, false, false},
    {"Edit330", false, true, false},
    {"Edit327", false, false, false},
    {"Edit328", false, false, false},
    {"ComboBox7", false, false, false},
    {"CheckBoxLBNEnable", false, true, false},
    {"Edit332", false, true, false},
    {"ButtonSetDoneSound", false, true, false},
    {"CheckBoxDoneSound", false, true, false},
    {"Edit331", false, true, false},
    {"ButtonSetFailSound", false, true, false},
    {"CheckBoxFailSound", false, true, false},
    {"CheckBox1", false, false, false},
    {"ComboBox2", false, false, false},
    {"ComboBox1", false, true, false},
    {"ComboBox10", false, false, false},
    {"ComboBox9", false, true, false},
    {"ComboBox8", false, true, false},
    {"CheckBox3", false, true, false},
    {"CheckBox6", false, true, false},
    {"CheckBox4", false, true, false},
    {"CheckBox7", false, true, false},
    {"CheckBox16", false, true, false},
    {"CheckBox12", false, true, false},
    {"CheckBox13", false, true, false},
    {"Edit131", false, true, false},
    {"CheckBox2", false, true, false},
    {"CheckBox11", false, true, false},
    {"CheckBox15", false, true, false},
    {"SaveMasterImageButton", false, true, false},
    {"StopMasterImageButton", false, false, false},
    {"ButtonEncrypt", false, false, false},
    {"EditNumberOfFailed", false, false, false},
};

TEST_F(MainControlsTest, ThreeStatesOfUsability)
{
    // The argument is a pointer to a member, so one loop can check any of the three columns. For a
    // line edit, read-only must be the opposite of enabled.
    auto check = [this](bool StateRow::*state, const char* what) {
        for (const StateRow& row : kStates) {
            QWidget* control = Find(row.name);
            EXPECT_EQ(row.*state, control->isEnabled()) << what << ": " << row.name;
            if (auto* edit = qobject_cast<QLineEdit*>(control)) {
                EXPECT_EQ(!(row.*state), edit->isReadOnly()) << what << ": " << row.name;
            }
        }
    };
    QAction* interfaceMenu = Find<QAction>("Interface1");
    // Before any connection, only ButtonUpgrade is usable, and the Interface menu is off.
    check(&StateRow::atStart, "start");
    EXPECT_FALSE(interfaceMenu->isEnabled());

    session.allDetected = true;
    Connect();
    check(&StateRow::usable, "usable");
    EXPECT_TRUE(interfaceMenu->isEnabled());

    main->DisableSettingsControls();
    check(&StateRow::locked, "locked");
    EXPECT_FALSE(interfaceMenu->isEnabled());

    // Disconnecting must return every control to the start column, including those left usable
    // when settings are locked.
    main->DisableAllControls();
    check(&StateRow::atStart, "disconnected");
}

TEST_F(MainControlsTest, WithoutServiceThreadNothingBecomesUsable)
{
    // Showing a configuration alone unlocks nothing. The unlocking comes from Connect.
    main->ShowConfiguration(Block().w.data());
    EXPECT_FALSE(Find("ButtonSave")->isEnabled());
    EXPECT_FALSE(Find("ComboBox3")->isEnabled());
    // A unit list is offered only once every unit has answered.
    Connect();
    EXPECT_FALSE(Find("DevSelList")->isEnabled());
    EXPECT_TRUE(Find("ButtonSave")->isEnabled());
}

TEST_F(MainControlsTest, OperationModeGovernsEraseVerifyAndSizeControls)
{
    Connect();
    auto* mode = Find<QComboBox>("ComboBox3");
    auto* before = Find<QCheckBox>("CheckBox4");
    auto* after = Find<QCheckBox>("CheckBox7");
    before->click();
    after->click();
    ASSERT_TRUE(before->isChecked() && after->isChecked());

    // Choose is an operator's pick, so it marks the settings as needing a save. Verify Only
    // disables the erase boxes and clears them. It keeps the verification passes and the size
    // control.
    Choose(mode, 2); // Verify Only
    EXPECT_EQ(1u, SaveNeeded.load());
    for (QCheckBox* erase : {before, after}) {
        EXPECT_FALSE(erase->isEnabled());
        EXPECT_FALSE(erase->isChecked());
    }
    EXPECT_TRUE(Find("ComboBox1")->isEnabled());
    EXPECT_TRUE(Find("ComboBox8")->isEnabled());

    // Duplicate Only enables the erase boxes again but does not restore their checks. It disables
    // the verification passes, since nothing is verified.
    Choose(mode, 1); // Duplicate Only
    for (QCheckBox* erase : {before, after}) {
        EXPECT_TRUE(erase->isEnabled());
        EXPECT_FALSE(erase->isChecked());
    }
    EXPECT_FALSE(Find("ComboBox1")->isEnabled());
    EXPECT_TRUE(Find("ComboBox8")->isEnabled());

    // The unit's mode without an entry: no size control, no verification.
    Block format;
    // A mode word that the list has no entry for leaves the list empty. OperationMode then reports
    // 3, and both the size control and verification are disabled.
    format.w[0] = 0x10;
    main->ShowConfiguration(format.w.data());
    EXPECT_EQ(-1, mode->currentIndex());
    EXPECT_EQ(3, main->OperationMode());
    EXPECT_FALSE(Find("ComboBox8")->isEnabled());
    EXPECT_FALSE(Find("ComboBox1")->isEnabled());
    EXPECT_TRUE(before->isEnabled());
}

TEST_F(MainControlsTest, DataSourceBurnInAndFailSoundGovernTheirFields)
{
    Connect();
    auto* source = Find<QComboBox>("ComboBox4");
    struct {
        int source;
        bool pattern;
        bool files;
    } const rows[] = {{1, true, false}, {2, false, false}, {0, false, true}};
    for (const auto& row : rows) {
        Choose(source, row.source);
        EXPECT_EQ(row.pattern, Find("Edit71")->isEnabled()) << row.source;
        EXPECT_EQ(!row.pattern, Find<QLineEdit>("Edit71")->isReadOnly()) << row.source;
        EXPECT_EQ(row.files, Find("CheckBox3")->isEnabled()) << row.source;
    }
    // Burn-in enables its pass count. The fail sound enables the failed-drive threshold and
    // disables it again when turned off.
    Find<QCheckBox>("CheckBox16")->click();
    EXPECT_TRUE(Find("ComboBox10")->isEnabled());
    Find<QCheckBox>("CheckBoxFailSound")->click();
    EXPECT_TRUE(Find("EditNumberOfFailed")->isEnabled());
    Find<QCheckBox>("CheckBoxFailSound")->click();
    EXPECT_FALSE(Find("EditNumberOfFailed")->isEnabled());
}

TEST_F(MainControlsTest, CustomSizeBoxFollowsTheSizeTexts)
{
    Block block;
    // A nonzero start offset in the settings block checks Enable Custom Size and opens its three
    // controls. A default Block clears the box and closes them again.
    block.w[11] = 5; // start at block 5
    Connect(block);
    EXPECT_TRUE(Find<QCheckBox>("CheckBoxLBNEnable")->isChecked());
    for (const char* name : {"Edit327", "Edit328", "ComboBox7"})
        EXPECT_TRUE(Find(name)->isEnabled()) << name;
    main->ShowConfiguration(Block().w.data());
    EXPECT_FALSE(Find<QCheckBox>("CheckBoxLBNEnable")->isChecked());
    for (const char* name : {"Edit327", "Edit328", "ComboBox7"})
        EXPECT_FALSE(Find(name)->isEnabled()) << name;
}

TEST_F(MainControlsTest, MiscFlagsAndIpControls)
{
    const char* const boxes8[] = {"CheckBox2",  "CheckBox5",  "CheckBox8",  "CheckBox9",
                                  "CheckBox10", "CheckBox11", "CheckBox14", "CheckBox15"};
    // 0x1FF checks all eight boxes. Bit 0 alone checks none of them. 0x040 checks CheckBox11 but
    // not CheckBox10.
    main->ShowMiscFlags(0x1FF);
    for (const char* name : boxes8)
        EXPECT_TRUE(Find<QCheckBox>(name)->isChecked()) << name;
    main->ShowMiscFlags(0x001);
    for (const char* name : boxes8)
        EXPECT_FALSE(Find<QCheckBox>(name)->isChecked()) << name;
    main->ShowMiscFlags(0x040);
    EXPECT_TRUE(Find<QCheckBox>("CheckBox11")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("CheckBox10")->isChecked());

    auto* dhcp = Find<QCheckBox>("CheckBox17");
    dhcp->setChecked(true);
    // With DHCP on, the DHCP box and its save button stay usable, but every octet is disabled.
    main->UpdateIpControls();
    EXPECT_TRUE(dhcp->isEnabled());
    EXPECT_TRUE(Find("ButtonSaveIp")->isEnabled());
    for (QLineEdit* octet : main->Form().IpOctets)
        EXPECT_FALSE(octet->isEnabled());
    // Turning DHCP off by click makes every octet both enabled and writable. Turning it on again
    // disables them.
    dhcp->click(); // the operator turns DHCP off
    for (QLineEdit* octet : main->Form().IpOctets)
        EXPECT_TRUE(octet->isEnabled() && !octet->isReadOnly());
    dhcp->click();
    for (QLineEdit* octet : main->Form().IpOctets)
        EXPECT_FALSE(octet->isEnabled());
    EXPECT_EQ(0u, SaveNeeded.load()); // IP settings have their own save
}

} // namespace
