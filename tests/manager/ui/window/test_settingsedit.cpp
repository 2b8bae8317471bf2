// Editing the unit's settings on the main window: typing and paste filters,
// the checks when a field is left, the custom-size rules and units, the debug
// bits, and the configuration block into the controls and back out through
// the session's configuration writer.
#include "kdrconfigwrite.h"
#include "kdrconvert.h"
#include "xmivariable.h"
#include "windowtest.h"
#include "zureport.h"
#include "zutest.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFocusEvent>
#include <QLineEdit>

#include <utility>

using namespace windowtest;

namespace
{

// Fixture for these tests: each starts from a unit connected with a block whose word 7 is 1, and
// the window is shown only after Connect. Message boxes land in boxes.texts, and SaveNeeded
// records that a duplication setting changed.
class SettingsEditTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Block pattern; // a fixed pattern, so the pattern field is writable
        pattern.w[7] = 1;
        Connect(pattern);
        Show();
    }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
    QCheckBox* Box(const char* name) { return Find<QCheckBox>(name); }
    // The operator types text into the field, which starts empty; each key
    // goes where the focus is.
    void TypeInto(QLineEdit* edit, const char* text)
    {
        // Clearing goes through setText, and program-set text is neither filtered nor counted as a
        // change (see the end of the typing test), so only the typed keys reach the filters.
        edit->setText(QString());
        Focus(edit);
        Type(text);
    }
    static void Type(const char* text)
    {
        // Each key goes to whatever widget has focus at that moment, not to the original edit. A
        // field that moves the focus, such as an octet on a dot, therefore receives only part of
        // the text.
        for (const char* c = text; *c; ++c)
            QTest::keyClick(QApplication::focusWidget(), *c);
    }
    // What a control shows: a list's index, a box's state, an edit's text.
    std::string State(const char* name)
    {
        // Every control is reduced to a string so one text column can hold the expected state of
        // lists, boxes and edits alike. A list with no current entry gives "-1".
        QWidget* control = Find(name);
        if (auto* list = qobject_cast<QComboBox*>(control))
            return std::to_string(list->currentIndex());
        if (auto* box = qobject_cast<QCheckBox*>(control))
            return box->isChecked() ? "1" : "0";
        return qobject_cast<QLineEdit*>(control)->text().toStdString();
    }
};

// Each row types into a cleared field and checks the filtered text and the change mark. Edit71
// keeps hex digits in capitals, at most four, so "12345" shows "1234". Edit131 takes eight hex
// digits, so "1ff2aabbcc" shows "1FF2AABB". Octets and the failure count keep up to three digits
// and are not duplication settings, so they leave the mark at 0. Edit328 keeps the "*" that
// Edit327 drops.
TEST_F(SettingsEditTest, TypingKeepsOnlyWhatEachFieldTakes)
{
    Box("CheckBoxFailSound")->click(); // makes the failure count writable
    Box("CheckBoxLBNEnable")->click(); // and the custom-size fields
    struct {
        const char* name;
        const char* typed;
        const char* shown;
        bool changesSettings;
    } const rows[] = {
        {"Edit71", "1g2h3", "123", true},
        {"Edit71", "12345", "1234", true},
        {"Edit71", "abc", "ABC", true}, // lower case typed becomes capitals
        {"Edit131", "1ff2aabbcc", "1FF2AABB", true},
        {"Edit73", "3a0x0", "300", false},
        {"Edit330", "1x2", "12", true},
        {"EditNumberOfFailed", "1234", "123", false},
        {"Edit327", "1.5*k", "1.5", true},
        {"Edit328", "1.5*k", "1.5*", true},
    };
    for (const auto& row : rows) {
        QLineEdit* edit = Edit(row.name);
        // The mark is compared with exactly 1 after several keys, so typing a whole row must leave
        // it at 1 rather than count each key.
        SaveNeeded.store(0);
        TypeInto(edit, row.typed);
        EXPECT_EQ(row.shown, edit->text().toStdString()) << row.name << " " << row.typed;
        EXPECT_EQ(row.changesSettings, SaveNeeded.load() == 1) << row.name;
    }

    // A rejected character leaves the caret where the operator was.
    QLineEdit* pattern = Edit("Edit71");
    // Worked example: the field holds "12" with the caret after "1". The rejected "g" changes
    // nothing, "3" goes in at position 1, and the result is "132" with the caret at 2.
    TypeInto(pattern, "12");
    pattern->setCursorPosition(1);
    Type("g3");
    EXPECT_EQ("132", pattern->text().toStdString());
    EXPECT_EQ(2, pattern->cursorPosition());

    // Text the program sets is not filtered and changes no setting.
    SaveNeeded.store(0);
    pattern->setText("xyz");
    EXPECT_EQ("xyz", pattern->text().toStdString());
    EXPECT_EQ(0u, SaveNeeded.load());
}

// The filter runs on the whole clipboard text before the length limit is applied. For example,
// "g1g2g3g4g5" filters to "12345" and is then cut to "1234"; cutting first would keep "g1g2" and
// show only "12". Likewise "1a2b3c4" in an octet gives "1234" and then "123", not "12".
TEST_F(SettingsEditTest, PasteIsFilteredBeforeItIsCut)
{
    struct {
        const char* name;
        const char* pasted;
        const char* shown;
    } const rows[] = {
        {"Edit71", "g1g2g3g4g5", "1234"},
        {"Edit131", "0x1234-5678-9", "01234567"},
        {"Edit74", "1a2b3c4", "123"},
    };
    for (const auto& row : rows) {
        QLineEdit* edit = Edit(row.name);
        // An empty TypeInto clears the field and gives it the focus, so Ctrl+V pastes into that
        // field.
        TypeInto(edit, "");
        QGuiApplication::clipboard()->setText(QString::fromLatin1(row.pasted));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(row.shown, edit->text().toStdString()) << row.name;
    }
}

// Edit73 to Edit76 are the four octets of one row. Each dot moves the focus on, and later keys
// follow it there because Type sends them to the focused widget.
TEST_F(SettingsEditTest, DotInAnOctetMovesToTheNextOctetOfTheRow)
{
    QLineEdit* first = Edit("Edit73");
    TypeInto(first, "192.168.1.10");
    EXPECT_EQ("192", first->text().toStdString());
    EXPECT_EQ("168", Edit("Edit74")->text().toStdString());
    EXPECT_EQ("1", Edit("Edit75")->text().toStdString());
    EXPECT_EQ("10", Edit("Edit76")->text().toStdString());
    // The last octet of a row swallows the dot and keeps the focus.
    Type(".5");
    // The dot after "10" is dropped and "5" is appended, giving "105". No range message appears,
    // because the check runs only when the field is left.
    EXPECT_EQ("105", Edit("Edit76")->text().toStdString());
    EXPECT_TRUE(Edit("Edit76")->hasFocus());
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(SettingsEditTest, LeavingAFieldChecksItsRange)
{
    Box("CheckBoxFailSound")->click();
    Box("CheckBoxLBNEnable")->click();
    const std::string between = " is not a valid entry. Please specify a value between ";
    const std::string empty0To255 = "<Empty>" + between + "0 and 255";
    const std::string mask =
        " is not a valid entry for the first octet of Mask. Please specify a value "
        "between 1 and 255";
    const std::string last =
        " is not a valid entry for the last octet of address. Please specify a "
        "value between 1 and 254";
    // Each row types a value, leaves the field by Tab, and expects at most one message plus the
    // corrected text. An out-of-range value is replaced by a bound, but not always the nearest
    // one. The first address octet (1..223) shows 223 for both 0 and 300. Edit330 moves 5 up to 10
    // and 99 down to 40. An empty field usually reads as "<Empty>" and shows "0", while the first
    // address octet reports "0" and the failure count stays empty. Edit71 is padded to four digits
    // on leaving: "abc" becomes "0ABC".
    struct {
        const char* name;
        const char* typed;
        std::string message; // "" for none
        const char* shown;
    } const rows[] = {
        {"Edit73", "0", "0" + between + "1 and 223", "223"},
        {"Edit73", "300", "300" + between + "1 and 223", "223"},
        {"Edit73", "", "0" + between + "1 and 223", "223"},
        {"Edit81", "223", "", "223"},
        {"Edit77", "0", "0" + mask, "1"},
        {"Edit77", "256", "256" + between + "0 and 255", "255"},
        {"Edit77", "", empty0To255, "0"},
        {"Edit76", "255", "255" + last, "254"},
        {"Edit84", "0", "0" + last, "1"},
        {"Edit84", "", empty0To255, "0"},
        {"Edit74", "", empty0To255, "0"},
        {"Edit80", "256", "256" + between + "0 and 255", "255"},
        {"Edit75", "12", "", "12"},
        {"Edit330", "5", "5" + between + "10 and 40", "10"},
        {"Edit330", "99", "99" + between + "10 and 40", "40"},
        {"Edit330", "", "<Empty>" + between + "10 and 40", "0"},
        {"Edit330", "25", "", "25"},
        {"EditNumberOfFailed", "300", "300" + between + "0 and 255", "255"},
        {"EditNumberOfFailed", "", empty0To255, ""},
        {"Edit71", "abc", "", "0ABC"},
        {"Edit71", "123456", "", "1234"},
        {"Edit71", "", "", "0000"},
        {"Edit327", "12.5", "", "12"},
        {"Edit328", "*7", "", "*"},
    };
    for (const auto& row : rows) {
        QLineEdit* edit = Edit(row.name);
        TypeInto(edit, row.typed);
        boxes.texts.clear();
        QTest::keyClick(edit, Qt::Key_Tab);
        // The row is about what happens on leaving the field, so it stops here if Tab did not take
        // the focus away.
        ASSERT_FALSE(edit->hasFocus()) << row.name;
        const std::vector<std::string> expected = row.message.empty()
                                                      ? std::vector<std::string>{}
                                                      : std::vector<std::string>{row.message};
        EXPECT_EQ(expected, boxes.texts) << row.name << " '" << row.typed << "'";
        EXPECT_EQ(row.shown, edit->text().toStdString()) << row.name << " '" << row.typed << "'";
    }

    // Another window taking the focus is no exit from the field.
    QLineEdit* octet = Edit("Edit73");
    TypeInto(octet, "0");
    boxes.texts.clear();
    // A focus-out caused by window activation is sent directly, and it must neither run the range
    // check nor correct the text.
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(octet, &away);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ("0", octet->text().toStdString());
}

// Each click or choice is checked on its own with a fresh mark, and it must set the mark exactly
// once.
TEST_F(SettingsEditTest, EverySettingTheWriterReadsMarksTheSettingsChanged)
{
    Choose(Find<QComboBox>("ComboBox4"), 0); // files only come from a master card
    // Custom size on and off, then files only: no conflict on the way.
    for (const char* name :
         {"CheckBox6", "CheckBox4", "CheckBox7", "CheckBox16", "CheckBox12", "CheckBox13",
          "SafeModeCheckBox", "CheckBoxLBNEnable", "CheckBoxLBNEnable", "CheckBox3"}) {
        SaveNeeded.store(0);
        Box(name)->click();
        EXPECT_EQ(1u, SaveNeeded.load()) << name;
    }
    EXPECT_TRUE(boxes.texts.empty());
    for (const char* name : {"ComboBox1", "ComboBox8", "ComboBox10", "ComboBox9", "ComboBox5",
                             "ComboBox6", "ComboBox7"}) {
        SaveNeeded.store(0);
        Choose(Find<QComboBox>(name), 1);
        EXPECT_EQ(1u, SaveNeeded.load()) << name;
    }
    // The sounds and the IP settings are not the unit's duplication settings.
    SaveNeeded.store(0);
    for (const char* name : {"CheckBoxDoneSound", "CheckBoxFailSound", "CheckBox17"})
        Box(name)->click();
    EXPECT_EQ(0u, SaveNeeded.load());
}

TEST_F(SettingsEditTest, TestCodeAndDebugBits)
{
    QLineEdit* code = Edit("Edit131");
    TypeInto(code, "1ff");
    QTest::keyClick(code, Qt::Key_Tab);
    EXPECT_EQ("1FF", code->text().toStdString()); // not reformatted
    // After 1FF is typed and the field is left, each debug box in kMiscFlags is expected to be
    // checked. The boxes follow the field's value.
    for (const TMiscFlag& flag : kMiscFlags)
        EXPECT_TRUE((main->Form().*flag.box)->isChecked()) << flag.bit;

    main->ShowConfiguration(Block().w.data()); // test code 0000
    SaveNeeded.store(0);
    // Worked example: CheckBox9 adds 0x10 to get 0010, CheckBox15 adds 0x100 to get 0110, and
    // unchecking CheckBox9 takes 0x10 away again to leave 0100.
    Box("CheckBox9")->click();
    EXPECT_EQ("0010", code->text().toStdString());
    EXPECT_EQ(1u, SaveNeeded.load());
    Box("CheckBox15")->click();
    EXPECT_EQ("0110", code->text().toStdString());
    Box("CheckBox9")->click();
    EXPECT_EQ("0100", code->text().toStdString());
}

TEST_F(SettingsEditTest, CustomSizeConflictsAndUnits)
{
    QCheckBox* custom = Box("CheckBoxLBNEnable");
    QCheckBox* files = Box("CheckBox3");
    auto* units = Find<QComboBox>("ComboBox7");
    const std::string filesMessage =
        "You cannot use \"Duplicate Only Files\" parameter while custom "
        "size duplication is enabled";
    const std::string customMessage =
        "You cannot use \"Custom size\" duplication while \"Duplicate "
        "Only Files\" is enabled";
    Choose(Find<QComboBox>("ComboBox4"), 0); // files only come from a master card

    custom->click();
    EXPECT_TRUE(units->isEnabled() && Edit("Edit327")->isEnabled() && Edit("Edit328")->isEnabled());
    // While custom size is on, the files-only box refuses to check and shows filesMessage instead.
    files->click();
    EXPECT_EQ(std::vector<std::string>{filesMessage}, boxes.texts);
    EXPECT_FALSE(files->isChecked());

    // Blocks to kByte: the whole card stays "*"; 1000 blocks are 500 kByte.
    TypeInto(Edit("Edit327"), "1000");
    SaveNeeded.store(0);
    // Unit index 0 is blocks and index 2 is kByte. 1000 blocks at 512 bytes each make 512000
    // bytes, which is 500 kByte, shown with six decimals. The end "*" is not converted.
    Choose(units, 2);
    EXPECT_EQ("500.000000", State("Edit327"));
    EXPECT_EQ("*", State("Edit328"));
    EXPECT_EQ(2u, main->CustomSizeUnit());
    EXPECT_EQ(1u, SaveNeeded.load());
    TypeInto(Edit("Edit328"), "1.5");
    QTest::keyClick(Edit("Edit328"), Qt::Key_Tab);
    // Leaving the end field reformats the typed "1.5" into the six-decimal kByte form.
    EXPECT_EQ("1.500000", State("Edit328"));
    Choose(units, 0);
    EXPECT_EQ("3", State("Edit328")); // 1.5 kByte is three blocks
    TypeInto(Edit("Edit328"), "2048");
    // Index 3 is MByte: 2048 blocks of 512 bytes make exactly 1 MByte.
    Choose(units, 3);
    EXPECT_EQ("1.000000", State("Edit328"));

    // Off: no custom size, in blocks; on again converts from blocks.
    custom->click();
    EXPECT_EQ("0", State("Edit327"));
    EXPECT_EQ("*", State("Edit328"));
    EXPECT_EQ("0", State("ComboBox7"));
    EXPECT_EQ(0u, main->CustomSizeUnit());
    EXPECT_FALSE(units->isEnabled() || Edit("Edit327")->isEnabled() ||
                 Edit("Edit328")->isEnabled());
    // Because the unit was reset to blocks, the 1000 typed again converts to the same 500 kByte as
    // before.
    custom->click();
    TypeInto(Edit("Edit327"), "1000");
    Choose(units, 2);
    EXPECT_EQ("500.000000", State("Edit327"));

    // The conflict works both ways: files only is accepted once custom size is off, and custom
    // size is then refused with customMessage.
    custom->click();
    boxes.texts.clear();
    files->click();
    EXPECT_TRUE(files->isChecked());
    custom->click();
    EXPECT_EQ(std::vector<std::string>{customMessage}, boxes.texts);
    EXPECT_FALSE(custom->isChecked());
}

// A block with some words replaced, and what the controls show for it.
struct MappingRow {
    const char* what;
    std::vector<std::pair<u32, u32>> words;
    std::vector<std::pair<const char*, const char*>> shown;
};

// Worked examples: words 9 and 10 are signed wait states where index = value + 2, so 0xFFFFFFFE
// (-2) gives 0 and 2 gives 4. Words 11/12 and 13/14 are the start and end as low and high halves,
// so a high start word of 1 shows 4294967296. Pass counts above the list take its last entry (7
// gives 4, 15 and 30 give 9). Word 6 shows "ABCDE" in full, beyond the four digits typing allows.
const MappingRow kMapping[] = {
    {"design block",
     {},
     {{"ComboBox3", "0"},
      {"ComboBox4", "0"},
      {"Edit71", "1234"},
      {"Edit330", "25"},
      {"ComboBox7", "0"},
      {"Edit327", "0"},
      {"Edit328", "*"},
      {"CheckBoxLBNEnable", "0"},
      {"ComboBox1", "0"},
      {"ComboBox10", "0"},
      {"ComboBox9", "0"},
      {"ComboBox8", "0"},
      {"CheckBox3", "0"},
      {"CheckBox6", "0"},
      {"ComboBox5", "2"},
      {"ComboBox6", "2"},
      {"Edit131", "0000"},
      {"CheckBox1", "0"},
      {"SafeModeCheckBox", "0"}}},
    {"the mode without an entry",
     {{0, 0x10}},
     {{"ComboBox3", "-1"}, {"ComboBox4", "-1"}, {"CheckBox1", "1"}}},
    {"verify only", {{0, 0x4}}, {{"ComboBox3", "2"}, {"CheckBox4", "0"}}},
    {"duplicate only with every option",
     {{0, 0x10000023}},
     {{"ComboBox3", "1"}, {"CheckBox4", "1"}, {"CheckBox7", "1"}, {"CheckBox16", "1"}}},
    {"verify only with burn-in keeps its mode",
     {{0, 0x24}},
     {{"ComboBox3", "2"}, {"CheckBox16", "1"}}},
    {"zero pass counts count as one", {{5, 0}, {19, 0}}, {{"ComboBox1", "0"}, {"ComboBox10", "0"}}},
    {"large counts take the last entry",
     {{5, 7}, {19, 15}, {17, 30}},
     {{"ComboBox1", "4"}, {"ComboBox10", "9"}, {"ComboBox9", "9"}}},
    {"signed wait states", {{9, 0xFFFFFFFE}, {10, 2}}, {{"ComboBox5", "0"}, {"ComboBox6", "4"}}},
    {"custom size in kByte",
     {{15, 2}, {11, 1000}, {13, 2048}, {14, 0}},
     {{"ComboBox7", "2"},
      {"Edit327", "500.000000"},
      {"Edit328", "1024.000000"},
      {"CheckBoxLBNEnable", "1"}}},
    {"a unit beyond the list reads as blocks",
     {{15, 7}, {11, 5}},
     {{"ComboBox7", "0"}, {"Edit327", "5"}}},
    {"a 64-bit start", {{12, 1}}, {{"Edit327", "4294967296"}, {"CheckBoxLBNEnable", "1"}}},
    {"test code", {{8, 0x1FF}}, {{"Edit131", "01FF"}, {"CheckBox2", "1"}, {"CheckBox15", "1"}}},
    {"test code beyond its boxes", {{8, 0x10001}}, {{"Edit131", "10001"}, {"CheckBox2", "0"}}},
    {"flags and selectors",
     {{16, 3}, {18, 2}, {1, 1}, {3, 5}, {2, 2}, {7, 4}, {6, 0xABCDE}, {20, 40}},
     {{"CheckBox12", "1"},
      {"CheckBox13", "1"},
      {"SafeModeCheckBox", "1"},
      {"CheckBox3", "1"},
      {"CheckBox6", "1"},
      {"ComboBox8", "2"},
      {"ComboBox4", "2"},
      {"Edit71", "ABCDE"},
      {"Edit330", "40"}}},
};

TEST_F(SettingsEditTest, ConfigurationBlockIntoTheControls)
{
    for (const MappingRow& row : kMapping) {
        Block block;
        for (const auto& [word, value] : row.words)
            block.w[word] = value;
        SaveNeeded.store(0);
        main->ShowConfiguration(block.w.data());
        for (const auto& [name, shown] : row.shown)
            EXPECT_EQ(shown, State(name)) << row.what << ": " << name;
        EXPECT_EQ(0u, SaveNeeded.load()) << row.what; // shown, not changed
        EXPECT_TRUE(boxes.texts.empty()) << row.what;
    }
    // The block stays the sender's: the window normalises its own copy.
    Block zero;
    // A zero pass count is shown as one. The test checks that the caller's word 5 is still 0
    // afterwards.
    zero.w[5] = 0;
    main->ShowConfiguration(zero.w.data());
    EXPECT_EQ(0u, zero.w[5]);
}

TEST_F(SettingsEditTest, ConfigurationBlockBackOutThroughTheWriter)
{
    // The word of the block each variable of the configuration set carries;
    // the operation auto-stop has none, and the two sizes take two words.
    constexpr int kNone = -1;
    // wordOf maps each row of kKdrConfigRows, in order, to the block word it carries. Entries are
    // matched by position, so the array must follow the row order of kKdrConfigRows.
    const int wordOf[KDR_CONFIG_ROWS] = {0,  7, 1,  2,  3,  kNone, 5,  19, 17, 6,
                                         20, 9, 10, 18, 16, 8,     15, 11, 13};
    // Joins two block words into one 64-bit value, with the given index as the low half. For
    // example, words 13/14 = 4096/0 give 4096.
    auto wide = [](const Block& b, u32 low) { return u64(b.w[low + 1]) << 32 | b.w[low]; };
    Block design;
    Block options; // every option on, sizes in kByte
    options.w = {0x10000023, 1, 2,    1, 0, 5, 0xBEEF, 1, 0x1FF, 0xFFFFFFFE, 2,
                 1000,       0, 4096, 0, 2, 3, 10,     2, 10,    40};
    Block unlisted; // the mode without an entry, in GByte
    unlisted.w = {0x30, 0, 1, 0, 0, 3, 0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 6291456, 0, 4, 1, 4, 0, 7, 10};
    Block verify; // verify only with burn-in, pseudo-random data, MByte
    verify.w = {0x24, 0, 0,          0,          0, 2, 0, 4, 0x10000, 0, 0,
                2048, 0, 0xFFFFFFFF, 0xFFFFFFFF, 3, 2, 1, 0, 3,       30};
    // Each block is shown and read back through the snapshot, and every row must equal the raw
    // block word. This means no conversion through the controls may lose a value, for example 1000
    // blocks shown as 500 kByte, or a wait state of 0xFFFFFFFF.
    for (const Block* block : {&design, &options, &unlisted, &verify}) {
        main->ShowConfiguration(block->w.data());
        const KdrConfigSnapshot snapshot = main->TakeConfigSnapshot();
        for (u32 i = 0; i < KDR_CONFIG_ROWS; ++i) {
            const KdrConfigRow& row = kKdrConfigRows[i];
            // The auto-stop row has no word in the block, and 1 is the value it is expected to
            // read.
            const u64 expected = wordOf[i] == kNone        ? 1
                                 : row.type == XMI_VAR_U64 ? wide(*block, wordOf[i])
                                                           : block->w[wordOf[i]];
            EXPECT_EQ(expected, row.value(snapshot))
                << row.name << " of block 0x" << std::hex << block->w[0];
        }
    }
}

TEST_F(SettingsEditTest, IpSnapshotIsWhatTheOctetEditsShow)
{
    const char* const octets[12] = {"192", "168", "1",   "10",  "255", "255",
                                    "255", "0",   "192", "168", "1",   "1"};
    // Edits 0-3 are the address, 4-7 the mask and 8-11 the gateway.
    for (u32 i = 0; i < 12; ++i)
        main->Form().IpOctets[i]->setText(octets[i]);
    KdrIpSnapshot ip = main->TakeIpSnapshot();
    u32 address = 0, mask = 0, gateway = 0;
    KdrIpWords(ip, address, mask, gateway);
    EXPECT_EQ(0x0A01A8C0u, address);
    EXPECT_EQ(0x00FFFFFFu, mask);
    EXPECT_EQ(0x0101A8C0u, gateway);
    EXPECT_FALSE(ip.dhcp);
    Box("CheckBox17")->click();
    EXPECT_TRUE(main->TakeIpSnapshot().dhcp);
}

std::vector<std::string> warnings;
// A plain function, so what it records goes into the namespace-level vector, which the test clears
// before installing the hook. A null text is stored as an empty string.
void RecordWarning(const char*, const char* text, u32)
{
    warnings.emplace_back(text ? text : "");
}

TEST_F(SettingsEditTest, UnknownModeWarnsAndByteOverflowIsShownAsZero)
{
    warnings.clear();
    ZuSetMessageBoxHook(RecordWarning);
    Block unknown;
    unknown.w[0] = 0x8;
    main->ShowConfiguration(unknown.w.data());
    // The hook is removed straight after the call, so later message boxes in this test go to
    // boxes.texts instead.
    ZuSetMessageBoxHook(nullptr);
    ASSERT_EQ(1u, warnings.size());
    EXPECT_NE(std::string::npos,
              warnings[0].find("Unknown cfOpMask: 0008h, assuming \"Duplicate\""));
    // Index 1 is Duplicate, the mode the warning says it assumes.
    EXPECT_EQ("1", State("ComboBox3"));

    Block bytes; // 2^55 blocks shown in bytes do not fit 64 bits
    bytes.w[15] = 1;
    // Word 12 is the high half of the start, so the start is 2^23 × 2^32 = 2^55 blocks. Shown in
    // bytes (unit 1) at 512 bytes a block, that is 2^64, one past the largest 64-bit value.
    bytes.w[12] = 0x800000;
    main->ShowConfiguration(bytes.w.data());
    EXPECT_EQ("0", State("Edit327"));
    EXPECT_EQ(std::vector<std::string>{kLbnOverflowMessage}, boxes.texts);
}

using SettingsEditDeathTest = SettingsEditTest;

// Each row sets one word of a default block to a value ShowConfiguration rejects with a fatal
// report. The report text is written with escaped brackets and dots, as a regular expression. Word
// 10 = 0xFFFFFFFD is read as -3, just below the -2..2 range that the mapping rows show as list
// indexes 0..4.
TEST_F(SettingsEditDeathTest, ValuesNoFirmwareSendsAreFatal)
{
    struct {
        u32 word;
        u32 value;
        const char* report;
    } const rows[] = {
        {7, 2, "Unknown cfSource: 0002h"},
        {17, 0, "cfFwvRetryCount is zero"},
        {2, 3, "cfFsMisSize too big \\(above 2\\): 0003"},
        {1, 2, "Unknown cfFsUsage: 0002h"},
        {9, 3, "cfMasterWsAdj is outside allowed boundary \\(\\[-2\\.\\.2\\]\\): 3"},
        {10, 0xFFFFFFFD, "cfSlavesWsAdj is outside allowed boundary \\(\\[-2\\.\\.2\\]\\): -3"},
    };
    for (const auto& row : rows) {
        Block block;
        block.w[row.word] = row.value;
        EXPECT_REPORT_EXIT(main->ShowConfiguration(block.w.data()), ZU_KIND_FATAL, row.report);
    }
}

} // namespace
