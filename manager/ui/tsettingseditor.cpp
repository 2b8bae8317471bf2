/*
 * Keeps the main window's settings controls and the unit's configuration block in step. The
 * constructor installs a typing filter, with a handler for leaving the field, on the settings
 * edits, and connects the selectors and boxes. Operator actions set SaveNeeded and, where enabling
 * depends on them, call the main object's UpdateSettingsControls. ShowConfiguration works in the
 * other direction: it copies a block of kConfigWords words into the controls and normalises values
 * the selectors cannot show. Bad values are reported through the message box seam and corrected in
 * place. The custom-size edits are always written in the unit chosen in ComboBox7.
 */
#include "tsettingseditor.h"

#include "controlenable.h"
#include "kdrconvert.h"
#include "kdrglobals.h"
#include "qtext.h"
#include "teditfilter.h"
#include "tmain.h"
#include "tmainform.h"
#include "tmessageboxseam.h"
#include "zformat.h"
#include "zureport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace
{

// Bits of the operation mask (word 0).
constexpr u32 kOpEraseBefore = 0x1;
constexpr u32 kOpDuplicate = 0x2;
constexpr u32 kOpVerify = 0x4;
constexpr u32 kOpFormat = 0x10; // also the mode the selector has no entry for
constexpr u32 kOpBurnIn = 0x20;
constexpr u32 kOpEraseAfter = 0x10000000;
// The option bits, which say nothing about the mode.
constexpr u32 kOpOptions = kOpEraseBefore | kOpBurnIn | kOpEraseAfter;

// Selector entries of the operation mode and the data source.
constexpr i32 kModeDuplicateVerify = 0;
constexpr i32 kModeDuplicateOnly = 1;
constexpr i32 kModeVerifyOnly = 2;
constexpr i32 kSourceMaster = 0;
constexpr i32 kSourcePattern = 1;
constexpr i32 kSourceRandom = 2;
// Data source codes of word 7.
constexpr u32 kCodeMaster = 0;
constexpr u32 kCodePattern = 1;
constexpr u32 kCodeRandom = 4;

// Words of the configuration block.
enum TConfigWord : u32 {
    kWordOpMask = 0,
    kWordFsUsage = 1,
    kWordMisSize = 2,
    kWordAutoStart = 3,
    kWordVerifyCount = 5,
    kWordFillPattern = 6,
    kWordSource = 7,
    kWordDebugMode = 8,
    kWordMasterWs = 9,
    kWordSlavesWs = 10,
    kWordStartLow = 11,
    kWordStartHigh = 12,
    kWordSizeLow = 13,
    kWordSizeHigh = 14,
    kWordManager = 15,
    kWordAutoRecover = 16,
    kWordRetryCount = 17,
    kWordMiscFlags = 18,
    kWordPreTest = 19,
    kWordFanTemperature = 20,
};

constexpr u32 kSizeUnitMask = 0x7;
constexpr u32 kMaxMisSize = 2;
constexpr i32 kWaitStateLimit = 2;
constexpr u32 kRecoverHardware = 0x1;
constexpr u32 kRecoverSoftware = 0x2;
constexpr u32 kSafeMode = 0x2;
constexpr u32 kFillPatternMax = 0xFFFF;
constexpr u32 kTestCodeShown = 0xFFFF;
constexpr u32 kDecimalReadMax = 65535;

// Field lengths of the typing filters.
constexpr int kPatternLength = 4;
constexpr int kTestCodeLength = 8;
constexpr int kDecimalLength = 3;

const char kEmpty0To255[] =
    "<Empty> is not a valid entry. Please specify a value between 0 and 255";
const char k0To255[] = "%u is not a valid entry. Please specify a value between 0 and 255";
const char k1To223[] = "%u is not a valid entry. Please specify a value between 1 and 223";
const char kMaskFirst[] = "%u is not a valid entry for the first octet of Mask. Please specify a "
                          "value between 1 and 255";
const char kLastOctet[] = "%u is not a valid entry for the last octet of address. Please specify a "
                          "value between 1 and 254";
const char kEmpty10To40[] =
    "<Empty> is not a valid entry. Please specify a value between 10 and 40";
const char k10To40[] = "%u is not a valid entry. Please specify a value between 10 and 40";

const char kFilesWithCustomSize[] =
    "You cannot use \"Duplicate Only Files\" parameter while custom "
    "size duplication is enabled";
const char kCustomSizeWithFiles[] = "You cannot use \"Custom size\" duplication while \"Duplicate "
                                    "Only Files\" is enabled";

// The selector entry of an operation mask; unknown is set for a mask that
// matches no mode. The option bits are left out of the match, so a mode
// comes back as it was written whatever options go with it.
i32 ModeOfMask(u32 mask, bool& unknown)
{
    // Example: 0x10000006 (duplicate, verify and erase after) reduces to 0x6 and gives Duplicate
    // and Verify. 0x14 (format with verify) matches none of the tests below and is reported
    // unknown.
    const u32 mode = mask & ~kOpOptions;
    unknown = false;
    if (mode == kOpFormat)
        return TSettingsEditor::kUnlistedMode;
    if (mode == kOpVerify)
        return kModeVerifyOnly;
    // The tests run in order: format alone, then verify alone, then both duplicate and verify,
    // then duplicate with anything else, such as 0x12.
    if ((mode & (kOpDuplicate | kOpVerify)) == (kOpDuplicate | kOpVerify))
        return kModeDuplicateVerify;
    if (mode & kOpDuplicate)
        return kModeDuplicateOnly;
    unknown = true;
    return kModeDuplicateOnly;
}

// A pass count of 0 counts as 1; entries end at the list's last.
i32 CountEntry(u32 count, u32 entries)
{
    // Example: a count of 5 with 3 entries is clamped to 3 and gives entry 2, and a count of 1
    // gives entry 0. The count must be at least 1; ShowConfiguration raises a 0 to 1, or stops on
    // it, before calling.
    return static_cast<i32>((count > entries ? entries : count) - 1);
}

} // namespace

// A rule for leaving a numeric field: what empty text does, the upper bound, the lower bound, and
// the value that replaces a number that is too low.
struct TSettingsEditor::TRangeRule {
    const char* emptyMessage; // nullptr: an empty text is read as a number
    bool emptyStaysEmpty;     // the field is not set to "0" after the message
    u32 highest;
    const char* highMessage;
    u32 lowest;
    u32 lowValue; // what a number below lowest becomes
    const char* lowMessage;
};

namespace
{
using TRule = TSettingsEditor::TRangeRule;
constexpr TRule kIpNum = {kEmpty0To255, false, 255, k0To255, 0, 0, nullptr};
// A first octet of 0 is below 1 and is replaced by 223, and one above 223 becomes 223; both cases
// show the same message.
constexpr TRule kIpOctet1 = {nullptr, false, 223, k1To223, 1, 223, k1To223};
constexpr TRule kIpMask1 = {kEmpty0To255, false, 255, k0To255, 1, 1, kMaskFirst};
// A last octet of 0 becomes 1 and 255 becomes 254, so a value at either end of the range is never
// kept.
constexpr TRule kIpLast = {kEmpty0To255, false, 254, kLastOctet, 1, 1, kLastOctet};
constexpr TRule kFanTemperature = {kEmpty10To40, false, 40, k10To40, 10, 10, k10To40};
constexpr TRule kNumberOfFailed = {kEmpty0To255, true, 255, k0To255, 0, 0, nullptr};

// The exit rule of each octet edit, Edit73 to Edit84: address, mask, gateway.
const TRule* const kOctetRules[TMainForm::kIpOctets] = {
    &kIpOctet1, &kIpNum, &kIpNum, &kIpLast, // address
    &kIpMask1,  &kIpNum, &kIpNum, &kIpNum,  // mask
    &kIpOctet1, &kIpNum, &kIpNum, &kIpLast, // gateway
};
} // namespace

TSettingsEditor::TSettingsEditor(TMain& main, TMainForm& form, TMessageBoxSeam& boxes)
    : main_(main), form_(form), boxes_(boxes)
{
    InstallFilters();
    ConnectHandlers();
}

TSettingsEditor::~TSettingsEditor()
{
    // The edits outlive this object by a moment while the window is torn
    // down; a focus change then must not reach the handlers.
    for (TEditFilter* filter : filters_)
        filter->Disarm();
}

i32 TSettingsEditor::OperationMode() const
{
    const int index = form_.ComboBox3->currentIndex();
    if (index >= 0)
        return index;
    // With no entry selected, the result is kUnlistedMode when the last block shown held the
    // format-only mode; otherwise it is -1.
    return unlistedMode_ ? kUnlistedMode : -1;
}

void TSettingsEditor::InstallFilters()
{
    auto add = [this](QLineEdit* edit, const TEditFilter::TRule& rule, std::function<void()> edited,
                      std::function<void()> exit) {
        // Each filter is kept in filters_ so the destructor can disarm it.
        filters_.push_back(new TEditFilter(edit, rule, std::move(edited), std::move(exit)));
    };
    auto changed = [this] { Changed(); };

    add(form_.Edit71, {TCharFilter::HexDigits, kPatternLength, true}, changed,
        [this] { Edit71Exit(); });
    add(form_.Edit131, {TCharFilter::HexDigits, kTestCodeLength, true}, changed,
        [this] { Edit131Exit(); });
    for (u32 i = 0; i < TMainForm::kIpOctets; ++i) {
        QLineEdit* edit = form_.IpOctets[i];
        // "." moves on to the next octet of the row, except from the last.
        QWidget* next = i % 4 != 3 ? form_.IpOctets[i + 1] : nullptr;
        const TRule* rule = kOctetRules[i];
        // The octet edits pass no edit callback, so typing in them does not set SaveNeeded; only
        // the range check on leaving runs.
        add(edit, {TCharFilter::Digits, kDecimalLength, false, true, next}, nullptr,
            [this, edit, rule] { CheckRange(edit, *rule); });
    }
    add(form_.Edit330, {TCharFilter::Digits, kDecimalLength, true}, changed,
        [this] { CheckRange(form_.Edit330, kFanTemperature); });
    // The failed-count edit also leaves SaveNeeded alone while it is being typed in.
    add(form_.EditNumberOfFailed, {TCharFilter::Digits, kDecimalLength, true}, nullptr,
        [this] { CheckRange(form_.EditNumberOfFailed, kNumberOfFailed); });
    add(form_.Edit327, {TCharFilter::SizeNumber}, changed,
        [this] { NumExitBlockS(form_.Edit327); });
    add(form_.Edit328, {TCharFilter::SizeOrMax}, changed, [this] { NumExitBlockS(form_.Edit328); });
}

void TSettingsEditor::ConnectHandlers()
{
    // activated and clicked come from the operator only, never from a value
    // the program sets.
    QObject::connect(form_.ComboBox3, &QComboBox::activated, form_.ComboBox3, [this] {
        // Choosing an entry replaces the unlisted mode, so OperationMode reports the index from
        // then on.
        unlistedMode_ = false;
        ChangedAndUpdate();
    });
    QObject::connect(form_.ComboBox4, &QComboBox::activated, form_.ComboBox4,
                     [this] { ChangedAndUpdate(); });
    QObject::connect(form_.CheckBox16, &QCheckBox::clicked, form_.CheckBox16,
                     [this] { ChangedAndUpdate(); });
    for (QComboBox* list : {form_.ComboBox1, form_.ComboBox8, form_.ComboBox10, form_.ComboBox9,
                            form_.ComboBox5, form_.ComboBox6, form_.ComboBox2})
        QObject::connect(list, &QComboBox::activated, list, [this] { Changed(); });
    // Every box the configuration writer reads marks the settings changed,
    // so an operation started next runs with what the window shows.
    for (QCheckBox* box : {form_.CheckBox6, form_.CheckBox4, form_.CheckBox7, form_.CheckBox1,
                           form_.CheckBox12, form_.CheckBox13, form_.SafeModeCheckBox})
        QObject::connect(box, &QCheckBox::clicked, box, [this] { Changed(); });
    QObject::connect(form_.CheckBox3, &QCheckBox::clicked, form_.CheckBox3,
                     [this](bool checked) { CheckBox3Click(checked); });
    QObject::connect(form_.CheckBoxLBNEnable, &QCheckBox::clicked, form_.CheckBoxLBNEnable,
                     [this](bool checked) { CheckBoxLBNEnableClick(checked); });
    QObject::connect(form_.ComboBox7, &QComboBox::activated, form_.ComboBox7,
                     [this](int unit) { ComboBox7Change(unit); });
    QObject::connect(form_.CheckBox17, &QCheckBox::clicked, form_.CheckBox17,
                     [this](bool checked) { CheckBox17Click(checked); });
    // Each debug box sets or clears its own bit in the hex word of Edit131.
    for (const TMiscFlag& flag : kMiscFlags) {
        QCheckBox* box = form_.*flag.box;
        const u32 bit = flag.bit;
        QObject::connect(box, &QCheckBox::clicked, box,
                         [this, bit](bool checked) { DebugBitClick(bit, checked); });
    }
    // The fail-sound box only changes what is enabled; it does not set SaveNeeded.
    QObject::connect(form_.CheckBoxFailSound, &QCheckBox::clicked, form_.CheckBoxFailSound,
                     [this] { main_.UpdateSettingsControls(); });
}

void TSettingsEditor::Changed()
{
    // The release store makes every write made before it visible to a reader that loads SaveNeeded
    // with acquire.
    SaveNeeded.store(1, std::memory_order_release);
}

void TSettingsEditor::ChangedAndUpdate()
{
    Changed();
    main_.UpdateSettingsControls();
}

void TSettingsEditor::Message(const zString& text)
{
    boxes_.ShowMessageBox(text);
}

zString TSettingsEditor::ShownSize(u64 blocks, u32 unit)
{
    bool overflow = false;
    zString text = LbnToText(blocks, unit, &overflow);
    // On overflow the operator is told, but the converted text is still returned and written.
    if (overflow)
        Message(zString(kLbnOverflowMessage));
    return text;
}

void TSettingsEditor::CheckRange(QLineEdit* edit, const TRangeRule& rule)
{
    const zString text = ZText(edit->text());
    // An empty field returns here only when its rule has an empty message. Without one, as with
    // the first octet, the empty text goes on to be read as a number.
    if (text.GetLen() == 0 && rule.emptyMessage) {
        Message(zString(rule.emptyMessage));
        if (!rule.emptyStaysEmpty)
            edit->setText(QText(UIntToText(0)));
        return;
    }
    const u32 value = DecTextToUInt(text, kDecimalReadMax);
    const char* message = nullptr;
    u32 corrected = value;
    // Example with kFanTemperature: 45 is above 40, so the message names 45 and the field becomes
    // 40. A value of 5 is below 10 and becomes 10.
    if (value > rule.highest) {
        message = rule.highMessage;
        corrected = rule.highest;
    } else if (value < rule.lowest) {
        message = rule.lowMessage;
        corrected = rule.lowValue;
    }
    // A value inside the range leaves the field exactly as typed and shows no message.
    if (!message)
        return;
    zString shown;
    // The message shows the value as read, before correction.
    zSprintf(shown, message, value);
    Message(shown);
    edit->setText(QText(UIntToText(corrected)));
}

void TSettingsEditor::Edit71Exit()
{
    u32 value = HexTextToUInt(ZText(form_.Edit71->text()));
    if (value > kFillPatternMax)
        value = kFillPatternMax;
    // The field is rewritten in the form UIntToHex4Text gives, the same form ShowConfiguration
    // writes.
    form_.Edit71->setText(QText(UIntToHex4Text(value)));
}

void TSettingsEditor::Edit131Exit()
{
    // Only the low 16 bits of the test code reach the debug boxes, although Edit131 accepts eight
    // hex digits.
    main_.ShowMiscFlags(HexTextToUInt(ZText(form_.Edit131->text())) & kTestCodeShown);
}

void TSettingsEditor::NumExitBlockS(QLineEdit* edit)
{
    // Every exit rewrites the field in the unit's canonical form.
    const u64 blocks = TextToLbn(ZText(edit->text()), customSizeUnit_);
    edit->setText(QText(ShownSize(blocks, customSizeUnit_)));
}

void TSettingsEditor::DebugBitClick(u32 bit, bool checked)
{
    Changed();
    // The word is read from the edit, changed in one bit and written back, so the boxes and the
    // code stay in step. A code typed by hand reaches the boxes only when the field is left,
    // through Edit131Exit.
    u32 word = HexTextToUInt(ZText(form_.Edit131->text()));
    word = checked ? word | bit : word & ~bit;
    form_.Edit131->setText(QText(UIntToHex4Text(word)));
}

void TSettingsEditor::CheckBox3Click(bool checked)
{
    // The files option and the custom size refuse each other. The box just clicked is unticked
    // again, and SaveNeeded is not set.
    if (checked && form_.CheckBoxLBNEnable->isChecked()) {
        Message(zString(kFilesWithCustomSize));
        // setChecked does not emit clicked, so unticking the box here does not run this handler
        // again.
        form_.CheckBox3->setChecked(false);
        return;
    }
    Changed();
}

void TSettingsEditor::CheckBoxLBNEnableClick(bool checked)
{
    if (checked && form_.CheckBox3->isChecked()) {
        Message(zString(kCustomSizeWithFiles));
        form_.CheckBoxLBNEnable->setChecked(false);
        return;
    }
    Changed();
    if (checked) {
        EnableControl(form_.ComboBox7);
        EnableEdit(form_.Edit327);
        EnableEdit(form_.Edit328);
        return;
    }
    // No custom size: offset 0, the whole card, in blocks.
    form_.Edit327->setText(QStringLiteral("0"));
    form_.Edit328->setText(QStringLiteral("*"));
    form_.ComboBox7->setCurrentIndex(0);
    // The unit goes back to 0 together with the selector, so the "0" and "*" written above are
    // read in unit 0 when the fields are next left.
    customSizeUnit_ = 0;
    DisableControl(form_.ComboBox7);
    DisableEdit(form_.Edit327);
    DisableEdit(form_.Edit328);
}

void TSettingsEditor::ComboBox7Change(int unit)
{
    // A negative index leaves the fields and the unit untouched.
    if (unit < 0)
        return;
    const u32 to = static_cast<u32>(unit);
    // Both fields are read in the old unit and rewritten in the new one. customSizeUnit_ changes
    // only after the loop, so the second field is also read in the old unit.
    for (QLineEdit* edit : {form_.Edit327, form_.Edit328}) {
        const u64 blocks = TextToLbn(ZText(edit->text()), customSizeUnit_);
        edit->setText(QText(ShownSize(blocks, to)));
    }
    customSizeUnit_ = to;
    Changed();
}

void TSettingsEditor::CheckBox17Click(bool checked)
{
    // Ticking the box disables all twelve octet edits and unticking it enables them again;
    // SaveNeeded is not set.
    for (QLineEdit* octet : form_.IpOctets) {
        if (checked)
            DisableEdit(octet);
        else
            EnableEdit(octet);
    }
}

void TSettingsEditor::ShowConfiguration(const u32* block)
{
    // The window's own copy: the counts normalised below are stored here,
    // never in the session's block.
    u32 w[kConfigWords];
    for (u32 i = 0; i < kConfigWords; ++i)
        w[i] = block[i];
    zString text;

    // 1. Operation mode. The unlisted mode keeps its index while the
    // selector shows no entry, so it is written back as it came.
    bool unknown = false;
    const i32 mode = ModeOfMask(w[kWordOpMask], unknown);
    if (unknown) {
        // After the warning, ModeOfMask's fallback selects Duplicate Only.
        zSprintf(text, "Unknown cfOpMask: %04Xh, assuming \"Duplicate\"", w[kWordOpMask]);
        ZuWarning(text);
    }
    unlistedMode_ = mode == kUnlistedMode;
    // An index of -1 shows no entry for the unlisted mode.
    form_.ComboBox3->setCurrentIndex(unlistedMode_ ? -1 : mode);

    // 2. Data source.
    if (w[kWordOpMask] == kOpFormat) {
        form_.ComboBox4->setCurrentIndex(-1);
    } else {
        switch (w[kWordSource]) {
        case kCodeMaster:
            form_.ComboBox4->setCurrentIndex(kSourceMaster);
            break;
        case kCodePattern:
            form_.ComboBox4->setCurrentIndex(kSourcePattern);
            break;
        case kCodeRandom:
            form_.ComboBox4->setCurrentIndex(kSourceRandom);
            break;
        default:
            zSprintf(text, "Unknown cfSource: %04Xh", w[kWordSource]);
            // Any other source code goes to ZuFatal, and the source selector is not changed.
            ZuFatal(text);
        }
    }

    // 3. Pattern and fan temperature.
    form_.Edit71->setText(QText(UIntToHex4Text(w[kWordFillPattern])));
    form_.Edit330->setText(QText(UIntToText(w[kWordFanTemperature])));

    // 4, 5. Custom size in its unit.
    u32 unit = w[kWordManager] & kSizeUnitMask;
    // The unit comes from the low three bits, 0 to 7. Any value from KDR_SIZE_UNITS upward falls
    // back to 0.
    if (unit >= KDR_SIZE_UNITS)
        unit = 0;
    form_.ComboBox7->setCurrentIndex(static_cast<int>(unit));
    customSizeUnit_ = unit;
    // Example: a high word of 1 with a low word of 0 gives 2^32 blocks.
    const u64 start = static_cast<u64>(w[kWordStartHigh]) << 32 | w[kWordStartLow];
    const u64 size = static_cast<u64>(w[kWordSizeHigh]) << 32 | w[kWordSizeLow];
    form_.Edit327->setText(QText(ShownSize(start, unit)));
    form_.Edit328->setText(QText(ShownSize(size, unit)));

    // 6. Option bits.
    form_.CheckBox1->setChecked(w[kWordOpMask] & kOpFormat);
    form_.CheckBox4->setChecked(w[kWordOpMask] & kOpEraseBefore);
    form_.CheckBox7->setChecked(w[kWordOpMask] & kOpEraseAfter);
    form_.CheckBox16->setChecked(w[kWordOpMask] & kOpBurnIn);

    // 7, 8. Pass counts: 0 counts as 1.
    if (w[kWordVerifyCount] == 0)
        w[kWordVerifyCount] = 1;
    form_.ComboBox1->setCurrentIndex(
        CountEntry(w[kWordVerifyCount], static_cast<u32>(form_.ComboBox1->count())));
    if (w[kWordPreTest] == 0)
        w[kWordPreTest] = 1;
    form_.ComboBox10->setCurrentIndex(
        CountEntry(w[kWordPreTest], static_cast<u32>(form_.ComboBox10->count())));

    // 9. Bad sector retries.
    if (w[kWordRetryCount] == 0)
        ZuFatal("cfFwvRetryCount is zero");
    form_.ComboBox9->setCurrentIndex(
        CountEntry(w[kWordRetryCount], static_cast<u32>(form_.ComboBox9->count())));

    // 10. Size action.
    if (w[kWordMisSize] > kMaxMisSize) {
        zSprintf(text, "cfFsMisSize too big (above %u): %04X", kMaxMisSize, w[kWordMisSize]);
        ZuFatal(text);
    }
    // Values 0 to 2 are used directly as the selector entry.
    form_.ComboBox8->setCurrentIndex(static_cast<int>(w[kWordMisSize]));

    // 11. File-system usage.
    if (w[kWordFsUsage] > 1) {
        zSprintf(text, "Unknown cfFsUsage: %04Xh", w[kWordFsUsage]);
        ZuFatal(text);
    }
    form_.CheckBox3->setChecked(w[kWordFsUsage] == 1);

    // 12. Auto-start.
    form_.CheckBox6->setChecked(w[kWordAutoStart] != 0);

    // 13. Wait states, signed.
    struct {
        u32 word;
        QComboBox* list;
        const char* message;
    } const waitStates[] = {
        {kWordMasterWs, form_.ComboBox5, "cfMasterWsAdj is outside allowed boundary ([-2..2]): %d"},
        {kWordSlavesWs, form_.ComboBox6, "cfSlavesWsAdj is outside allowed boundary ([-2..2]): %d"},
    };
    for (const auto& ws : waitStates) {
        // The word is read as signed. Example: 0xFFFFFFFE reads as -2 and selects entry 0, while 2
        // selects entry 4.
        const i32 adjust = static_cast<i32>(w[ws.word]);
        if (adjust < -kWaitStateLimit || adjust > kWaitStateLimit) {
            zSprintf(text, ws.message, adjust);
            ZuFatal(text);
        }
        ws.list->setCurrentIndex(adjust + kWaitStateLimit);
    }

    // 14. Flags.
    form_.SafeModeCheckBox->setChecked(w[kWordMiscFlags] & kSafeMode);
    form_.CheckBox12->setChecked(w[kWordAutoRecover] & kRecoverHardware);
    form_.CheckBox13->setChecked(w[kWordAutoRecover] & kRecoverSoftware);

    // 15. Test code and its debug boxes.
    form_.Edit131->setText(QText(UIntToHex4Text(w[kWordDebugMode])));
    // The same low 16 bits that Edit131Exit passes set the debug boxes.
    main_.ShowMiscFlags(w[kWordDebugMode] & kTestCodeShown);

    // 16. What is usable now, the custom-size box included.
    main_.UpdateSettingsControls();
}
