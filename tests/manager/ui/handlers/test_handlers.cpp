// Each family of GUI command handlers with a table of commands and the
// controls they change, found by their names in the real main window.
#include "handlertest.h"
#include "tmsgbox.h"
#include "tunitinfohandlers.h"
#include "zutest.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace
{

using handlertest::BlockCmd;
using handlertest::Cmd;
using handlertest::HandlerTest;

// Checks the GUI command handlers against the real main window, finding each control by its object
// name. TextHandlers runs a command and compares the texts of named edits and labels, while
// ButtonHandlers checks which controls become enabled. Most tests walk a table of rows, each row a
// command with its arguments and the state it must leave, traced with SCOPED_TRACE. The recording
// logs and message boxes from HandlerTest show what reached the logs and the operator. HalfDegrees
// tests the temperature text function on its own.
struct Shown {
    const char* control;
    std::string text;
};

class TextHandlers : public HandlerTest
{
protected:
    // Runs the command, then compares each listed control; an empty list only checks that the row
    // runs.
    void Check(const char* what, const TGuiCmdEvent& e, const std::vector<Shown>& shown)
    {
        SCOPED_TRACE(what);
        Run(e);
        for (const Shown& s : shown)
            EXPECT_EQ(s.text, TextOf(s.control)) << s.control;
    }
    // The edit's Base palette colour, which the link status uses to mark the speed field.
    QColor Base(const char* name) { return Find(name)->palette().color(QPalette::Base); }
};

TEST_F(TextHandlers, StatusTexts)
{
    // Current block: the first argument is the low word and the second the high word, so 1 and 1
    // give 4294967297, and 0x80000000 shows as 2147483648, not negative. Temperatures are half
    // degrees: 75 gives 37.5 and -3 gives -1.5. Page code 1 fills none of these fields; its text
    // becomes the GroupBox1 title checked below.
    const struct {
        const char* what;
        TGuiCmdEvent e;
        std::vector<Shown> shown;
    } rows[] = {
        {"operation status", Cmd(Gc_OpStatus, "Copying", 40), {{"CurOpString", "Copying"}}},
        {"page 1", Cmd(Gc_PageText, " Verify ", 0x20001), {}},
        {"page 2", Cmd(Gc_PageText, "current", 2), {{"CurOpString", "current"}}},
        {"page 4", Cmd(Gc_PageText, "bad card", 4), {{"LastErrorString", "bad card"}}},
        {"page 6", Cmd(Gc_PageText, "12 of 20", 6), {{"AllOpString", "12 of 20"}}},
        {"serial", Cmd(Gc_SerialNumber, "SN-0042"), {{"Edit67", "SN-0042"}}},
        {"current block", Cmd(Gc_CurrentLbn, "", 0x80000000u, 0), {{"EditCurLBN", "2147483648"}}},
        {"current block, high word", Cmd(Gc_CurrentLbn, "", 1, 1), {{"EditCurLBN", "4294967297"}}},
        {"temperatures",
         Cmd(Gc_Temperatures, "", 75, 80, 12),
         {{"EditTemperature", "37.5 C, 40.0 C"}, {"Edit130", "12"}}},
        {"temperatures below zero",
         Cmd(Gc_Temperatures, "", static_cast<u32>(-3), static_cast<u32>(-1), 0),
         {{"EditTemperature", "-1.5 C, -0.5 C"}, {"Edit130", "0"}}},
    };
    for (const auto& r : rows)
        Check(r.what, r.e, r.shown);

    // The 40 passed with the operation status also set the progress bar.
    EXPECT_EQ(40, Find<QProgressBar>("ProgressBar1")->value());
    Run(Cmd(Gc_Percent, "", 77));
    EXPECT_EQ(77, Find<QProgressBar>("ProgressBar1")->value());
    // 1000 is clamped to the bar's maximum of 100.
    Run(Cmd(Gc_Percent, "", 1000)); // past the bar's end: full
    EXPECT_EQ(100, Find<QProgressBar>("ProgressBar1")->value());

    // Codes 3 and 5 set group box titles as code 1 did, and the titles keep their spaces.
    Run(Cmd(Gc_PageText, " Errors ", 3));
    Run(Cmd(Gc_PageText, " Totals ", 5));
    EXPECT_EQ(" Verify ", Find<QGroupBox>("GroupBox1")->title().toStdString());
    EXPECT_EQ(" Errors ", Find<QGroupBox>("GroupBox7")->title().toStdString());
    EXPECT_EQ(" Totals ", Find<QGroupBox>("GroupBox9")->title().toStdString());
    EXPECT_TRUE(boxes.texts.empty());

    // A field code outside the table: its message, nothing else.
    Run(Cmd(Gc_PageText, "lost", 7));
    // The unknown code is shown as four hex digits with an h, so 7 becomes 0007h, and the earlier
    // field texts stay unchanged.
    EXPECT_EQ(std::vector<std::string>{"Unknown Pfi_xxx: 0007h"}, boxes.texts);
    EXPECT_EQ("12 of 20", TextOf("AllOpString"));

    Run(Cmd(Gc_Caption, "KDR Manager V1.21 - 127.0.0.2"));
    EXPECT_EQ("KDR Manager V1.21 - 127.0.0.2", main->windowTitle().toStdString());
}

TEST_F(TextHandlers, UnitTextIsPlainText)
{
    // Unit text goes to plain-text labels, so markup and ampersands are shown literally.
    Run(Cmd(Gc_ConnectionText, "<b>linked</b>"));
    Run(Cmd(Gc_OpStatus, "<i>x</i> & y", 0));
    for (const char* name : {"Panel1", "CurOpString", "LastErrorString", "AllOpString"})
        EXPECT_EQ(Qt::PlainText, Find<QLabel>(name)->textFormat()) << name;
    EXPECT_EQ("<b>linked</b>", TextOf("Panel1"));
}

TEST_F(TextHandlers, ConnectionTextColours)
{
    // Only the exact text No DLL is red; with a trailing space it is green like any other text,
    // and empty text is black.
    const struct {
        const char* text;
        QColor colour;
    } rows[] = {{"", QColor(0, 0, 0)},
                {"No DLL", QColor(255, 0, 0)},
                {"No DLL ", QColor(0, 128, 0)},
                {"Connected", QColor(0, 128, 0)}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        Run(Cmd(Gc_ConnectionText, r.text));
        QLabel* panel = Find<QLabel>("Panel1");
        EXPECT_EQ(r.text, panel->text().toStdString());
        EXPECT_EQ(r.colour, panel->palette().color(QPalette::WindowText));
    }
}

TEST_F(TextHandlers, DeviceInformation)
{
    // Word 1 holds the second version number, word 2 the ports and word 3 the media type; text
    // starts at words 6 and 26, word 46 holds the first version number, word 47 the value for
    // Edit130, and the build time starts at word 48.
    u32 block[kIdBlockWords] = {};
    block[1] = 7;  // second version number
    block[2] = 40; // ports
    block[3] = 2;  // SD
    auto putText = [&](u32 word, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i)
            block[word + i / 4] |= u32(u8(text[i])) << (8 * (i % 4));
    };
    putText(6, "(c) Maker");
    // The low-level text fills all 80 bytes, without a terminator: the next
    // words (the version) are not read as text.
    putText(26, std::string(80, 'B'));
    // With word 1 set to 7, this gives version 3.7.
    block[46] = 3;
    block[47] = 123456;
    // Day 5, month 5 and year 2009, then hour 14, minute 3 and second 9 at entries 4 to 6, give
    // 5-May-09 14:03:09.
    const u32 built[9] = {5, 5, 2009, 1, 14, 3, 9, 0, 0};
    for (u32 i = 0; i < 9; ++i)
        block[48 + i] = built[i];
    Check("identification", BlockCmd(Gc_DeviceInfo, block, kIdBlockWords),
          {{"Edit64", "3.7   (5-May-09 14:03:09)"},
           {"Edit65", "40"},
           {"Edit66", "SD"},
           {"Edit68", "(c) Maker"},
           {"Edit69", std::string(80, 'B')},
           {"Edit130", "123456"}});
    // The identification is also written to the global log under device 0.
    const std::vector<std::pair<u32, std::string>> lines = {
        {0, "I Firmware Version  ..................... 3.7"},
        {0, "I Firmware Date/Time .................... 5-May-09/14:03:09"},
        {0, "I Number of Ports   ..................... 40"},
        {0, "I Flash Media Type  ..................... SD"},
    };
    EXPECT_EQ(lines, logs.global);

    // Types 1 and 3 have names, 2 was SD above, and 0 and 4 both show <Unknown>.
    for (const auto& [type, text] : std::vector<std::pair<u32, std::string>>{
             {1, "Compact Flash/Micro Drive"}, {3, "USB"}, {0, "<Unknown>"}, {4, "<Unknown>"}}) {
        block[3] = type;
        Run(BlockCmd(Gc_DeviceInfo, block, kIdBlockWords));
        EXPECT_EQ(text, TextOf("Edit66")) << type;
    }

    // And all of it, with the Ethernet texts and the master row, cleared.
    Run(Cmd(Gc_IpSettings, "", 0x0101A8C0, 0x00FFFFFF, 0x0101A8C0, 0x44332211, 0x6655, 0x1));
    // Filled first so that the clear can be seen to empty them.
    Find<QLineEdit>("Edit329")->setText("master");
    Find<QLineEdit>("Port3Text2")->setText("port 3");
    Check("cleared", Cmd(Gc_ClearStatus, "", 40),
          {{"Edit72", "N/A"},
           {"Edit106", "N/A"},
           {"Edit107", "N/A"},
           {"Edit108", "N/A"},
           {"Edit73", ""},
           {"Edit80", ""},
           {"Edit84", ""},
           {"Edit64", "N/A"},
           {"Edit65", "N/A"},
           {"Edit66", "N/A"},
           {"Edit68", "N/A"},
           {"Edit69", "N/A"},
           {"Edit67", "N/A"},
           {"Edit130", "N/A"},
           {"EditTemperature", "N/A"},
           {"Edit329", ""},
           {"Port3Text2", ""}});
}

TEST_F(TextHandlers, IpSettingsAndLinkStatus)
{
    Run(Cmd(Gc_IpSettings, "", 0x0101A8C0, 0x00FFFFFF, 0xFE01A8C0, 0x44332211, 0xBB6655, 0x7));
    const std::vector<Shown> shown = {
        {"Edit72", "11-22-33-44-55-66"},
        {"Edit73", "192"},
        {"Edit74", "168"},
        {"Edit75", "1"},
        {"Edit76", "1"},
        {"Edit77", "255"},
        {"Edit80", "0"},
        {"Edit84", "254"},
        {"Edit108", "1514"},
        {"Edit106", "Full"},
        {"Edit107", "100MB/s Manual"},
    };
    for (const Shown& s : shown)
        EXPECT_EQ(s.text, TextOf(s.control)) << s.control;
    // The IP controls are usable now.
    EXPECT_TRUE(Find("ButtonSaveIp")->isEnabled());
    EXPECT_TRUE(Find("Edit73")->isEnabled());

    // In the rows, a down link shows the face colour and only a 10 MB/s link turns the speed field
    // red. Bit 1 gives Full, bit 2 gives 100MB/s, bit 3 gives AutoNeg, bit 0 clear means down, and
    // 0x100 ticks DHCP.
    const QColor face = ButtonFaceColour();
    const struct {
        u32 bits;
        const char* duplex;
        const char* speed;
        QColor colour;
        bool dhcp;
    } rows[] = {
        {0x1, "Half", "10MB/s Manual", QColor(255, 0, 0), false},
        {0xF, "Full", "100MB/s AutoNeg", face, false},
        {0x9, "Half", "10MB/s AutoNeg", QColor(255, 0, 0), false},
        {0x0, "N/A", "Interface Down", face, false},
        {0x10E, "N/A", "Interface Down", face, true},
        {0x105, "Half", "100MB/s Manual", face, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bits);
        Run(Cmd(Gc_IpLinkStatus, "", r.bits));
        EXPECT_EQ(r.duplex, TextOf("Edit106"));
        EXPECT_EQ(r.speed, TextOf("Edit107"));
        EXPECT_EQ(r.colour, Base("Edit107"));
        EXPECT_EQ(r.dhcp, Find<QCheckBox>("CheckBox17")->isChecked());
        // With DHCP on, the octet edits are disabled because the unit picks its own address.
        for (const char* octet : {"Edit73", "Edit78", "Edit84"})
            EXPECT_EQ(!r.dhcp, Find(octet)->isEnabled()) << octet;
    }
}

TEST(UnitTexts, HalfDegrees)
{
    // The extremes check that halving neither overflows nor rounds: INT32_MIN is exactly -2 *
    // 1073741824, and INT32_MAX is 2 * 1073741823 + 1, which gives .5.
    const struct {
        i32 halfDegrees;
        const char* text;
    } rows[] = {{0, "0.0"},
                {1, "0.5"},
                {75, "37.5"},
                {80, "40.0"},
                {-1, "-0.5"},
                {-3, "-1.5"},
                {-4, "-2.0"},
                {INT32_MIN, "-1073741824.0"},
                {INT32_MAX, "1073741823.5"}};
    for (const auto& r : rows)
        EXPECT_EQ(std::string(r.text), HalfDegreesText(r.halfDegrees).GetPtr()) << r.halfDegrees;
}

class ButtonHandlers : public HandlerTest
{
};

TEST_F(ButtonHandlers, CommandsEnableTheirControls)
{
    QPushButton* start = Find<QPushButton>("ButtonStart");
    QPushButton* stop = Find<QPushButton>("ButtonStop");
    QPushButton* image = Find<QPushButton>("SaveMasterImageButton");
    const struct {
        u32 bits;
        bool start, stop;
    } rows[] = {{0x1, true, false}, {0x2, false, true}, {0x3, true, true}, {0x0, false, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bits);
        Run(Cmd(Gc_StartButtons, "", r.bits));
        EXPECT_EQ(r.start, start->isEnabled());
        EXPECT_EQ(r.start, image->isEnabled());
        EXPECT_EQ(r.stop, stop->isEnabled());
    }

    QPushButton* upgrade = Find<QPushButton>("ButtonUpgrade");
    Run(Cmd(Gc_UpgradeButton, "", 5));
    EXPECT_TRUE(upgrade->isEnabled());
    Run(Cmd(Gc_UpgradeButton, "", 0));
    EXPECT_FALSE(upgrade->isEnabled());

    QAction* menu = main->findChild<QAction*>("Interface1");
    EXPECT_FALSE(menu->isEnabled());
    Run(Cmd(Gc_InterfaceMenu));
    EXPECT_TRUE(menu->isEnabled());

    // The password reaches the password form and enables its button.
    Run(Cmd(Gc_SystemPassword, "SECRET_1"));
    EXPECT_TRUE(Find("ButtonSystemPassword")->isEnabled());
    EXPECT_TRUE(systemPsw.Password() == "SECRET_1");
    // The password reaches no log.
    EXPECT_TRUE(logs.global.empty());
}

TEST_F(ButtonHandlers, UsabilityStates)
{
    // Sets the session and runs the unit's 21-word configuration block.
    Connect();
    // The unit's own settings shown are not a change to save.
    EXPECT_EQ(0u, SaveNeeded.load());
    Run(Cmd(Gc_StartButtons, "", 0x3));
    EXPECT_TRUE(Find("ButtonSave")->isEnabled());
    EXPECT_TRUE(Find("ComboBox3")->isEnabled());

    // During an operation the settings are locked; Stop stays enabled from the 0x3 above.
    Run(Cmd(Gc_OperationStarted));
    EXPECT_FALSE(Find("ButtonSave")->isEnabled());
    EXPECT_FALSE(Find("ComboBox3")->isEnabled());
    EXPECT_TRUE(Find("ButtonStop")->isEnabled());

    // The end of an image save brings back the idle state: everything usable except the two stop
    // buttons.
    Run(Cmd(Gc_ImageSaveEnded));
    EXPECT_TRUE(Find("ButtonSave")->isEnabled());
    EXPECT_TRUE(Find("SaveMasterImageButton")->isEnabled());
    EXPECT_TRUE(Find("ButtonStart")->isEnabled());
    EXPECT_FALSE(Find("ButtonStop")->isEnabled());
    EXPECT_FALSE(Find("StopMasterImageButton")->isEnabled());

    Run(Cmd(Gc_Disconnected));
    for (const char* name : {"ButtonSave", "ButtonStart", "ButtonStop", "ComboBox3", "Edit73",
                             "ButtonReboot", "SaveMasterImageButton"})
        EXPECT_FALSE(Find(name)->isEnabled()) << name;
}

TEST_F(ButtonHandlers, LogsAndQuietCommands)
{
    Run(Cmd(Gc_LogText, "!E broken", 1));
    Run(Cmd(Gc_DevLogLine, "unit says hello"));
    EXPECT_EQ((std::vector<std::pair<u32, std::string>>{{1, "!E broken"}}), logs.global);
    EXPECT_EQ(std::vector<std::string>{"unit says hello"}, logs.device);

    // Nothing visible: the window looks the same before and after.
    const QString before = TextOf("Panel1").c_str();
    // None of these three commands changes the window or raises a box, and none adds to the global
    // log.
    for (TGuiCmdCode code : {Gc_LogsOpened, Gc_LogsClosed, Gc_LapLogError})
        Run(Cmd(code, "KdrLap.Log: access denied"));
    EXPECT_EQ(before.toStdString(), TextOf("Panel1"));
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(1u, logs.global.size());
}

TEST_F(ButtonHandlers, ErrorBoxesStayOpenSideBySide)
{
    // Each error box is modeless and stays open, titled with the unit prefix; the text is shown
    // literally in MsgMemo.
    Run(Cmd(Gc_ErrorBox, "No Master Card attached"));
    Run(Cmd(Gc_ErrorBox, "<b>second</b>"));
    QList<TMsgBox*> open = main->findChildren<TMsgBox*>();
    ASSERT_EQ(2, open.size());
    for (TMsgBox* box : open) {
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isModal());
        EXPECT_EQ("KDR1: (KDR Manager V1.21)", box->windowTitle().toStdString());
    }
    EXPECT_EQ("<b>second</b>",
              open[1]->findChild<QPlainTextEdit*>("MsgMemo")->toPlainText().toStdString());
    // OK schedules the box for deletion, so deferred deletes are flushed until findChildren counts
    // only one box.
    open[0]->OkButton()->click();
    handlertest::ProcessUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return main->findChildren<TMsgBox*>().size() == 1;
    });
    EXPECT_EQ(1, main->findChildren<TMsgBox*>().size());
}

TEST_F(ButtonHandlers, BlockOfTheWrongSizeIsAnInternalFault)
{
    const std::array<u32, 21> block = handlertest::ConfigBlock();
    // A configuration block must have 21 words; 20 words end the program with code 3 and a message
    // naming the size and the command number.
    EXPECT_REPORT_EXIT(Run(BlockCmd(Gc_Configuration, block.data(), 20)), 3,
                       "Unexpected block of 20. words with GUI command 19.");
}

} // namespace
