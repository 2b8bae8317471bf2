#include "tmain.h"

#include "controlenable.h"
#include "qtext.h"
#include "tportgrid.h"
#include "tsessionview.h"
#include "tsettingseditor.h"
#include "zformat.h"
#include "ztext.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace
{

// Selector entries the enabling rules test.
constexpr i32 kModeDuplicateVerify = 0;
constexpr i32 kModeVerifyOnly = 2;
constexpr i32 kLastListedMode = 2;
constexpr int kSourcePattern = 1;
constexpr int kSourceRandom = 2;

constexpr u64 kAllOnes = ~0ULL;

// The size edits' texts as numbers, for the test whether a custom size is
// set: "*" exactly is the whole card.
u64 SizeValue(const QLineEdit* edit, bool starMeansAll)
{
    const QString text = edit->text();
    if (starMeansAll && text == QLatin1String("*"))
        return kAllOnes;
    u64 value = 0;
    zStrToU64(ZText(text), value);
    return value;
}

void SetUsable(QWidget* control, bool usable)
{
    if (usable)
        EnableControl(control);
    else
        DisableControl(control);
}

void SetWritable(QWidget* edit, bool writable)
{
    if (writable)
        EnableEdit(edit);
    else
        DisableEdit(edit);
}

} // namespace

TMain::TMain(TMessageBoxSeam& boxes, QWidget* parent) : QMainWindow(parent), form_(this)
{
    setObjectName(QStringLiteral("Main"));
    resize(TMainForm::kDesignWidth, TMainForm::kDesignHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    editor_ = std::make_unique<TSettingsEditor>(*this, form_, boxes);
    // The form's creation: the tables first, then nothing is usable until
    // the unit has sent its state.
    BindControls();
    DisableAllControls();
}

TMain::~TMain() = default;

void TMain::BindControls()
{
    auto find = [this]<typename T>(T*& slot, const QString& name) {
        slot = findChild<T*>(name);
        if (!slot)
            ZuInternalF("Undefined control in BindControls: %s", ZText(name));
    };
#define KDR_BIND(control) find(tables_.control, QStringLiteral(#control))

    QLineEdit** const columns[TPortGrid::kColumns] = {tables_.PortLed, tables_.PortLabel,
                                                      tables_.PortText1, tables_.PortText2,
                                                      tables_.PortText3};
    for (u32 row = 0; row < TControlTables::kPortRows; ++row)
        for (u32 c = 0; c < TPortGrid::kColumns; ++c)
            find(columns[c][row], TPortGrid::CellName(row, static_cast<TPortColumn>(c)));

    KDR_BIND(PageControl2);
    KDR_BIND(Edit64);
    KDR_BIND(Edit65);
    KDR_BIND(Edit66);
    KDR_BIND(Edit68);
    KDR_BIND(Edit69);
    KDR_BIND(Edit67);
    KDR_BIND(Edit130);
    find(tables_.DuplicationCounter, QStringLiteral("Edit130"));
    KDR_BIND(EditTemperature);
    KDR_BIND(Edit72);
    KDR_BIND(Edit106);
    KDR_BIND(Edit107);
    KDR_BIND(Edit108);
    for (u32 i = 0; i < 4; ++i) {
        find(tables_.IpAddress[i], QStringLiteral("Edit%1").arg(73 + i));
        find(tables_.IpMask[i], QStringLiteral("Edit%1").arg(77 + i));
        find(tables_.IpGateway[i], QStringLiteral("Edit%1").arg(81 + i));
    }
    KDR_BIND(CheckBox17);
    KDR_BIND(ComboBox3);
    KDR_BIND(ComboBox4);
    KDR_BIND(Edit70);
    KDR_BIND(Edit71);
    KDR_BIND(ComboBox1);
    KDR_BIND(ComboBox10);
    KDR_BIND(ComboBox9);
    KDR_BIND(ComboBox8);
    KDR_BIND(CheckBox3);
    KDR_BIND(CheckBox6);
    KDR_BIND(CheckBox4);
    KDR_BIND(CheckBox7);
    KDR_BIND(CheckBox16);
    KDR_BIND(CheckBox1);
    KDR_BIND(ComboBox2);
    KDR_BIND(Edit327);
    KDR_BIND(Edit328);
    KDR_BIND(ComboBox7);
    KDR_BIND(Edit131);
    KDR_BIND(CheckBox12);
    KDR_BIND(CheckBox13);
    KDR_BIND(ComboBox5);
    KDR_BIND(ComboBox6);
    KDR_BIND(SafeModeCheckBox);
    KDR_BIND(Edit330);
    KDR_BIND(Edit332);
    KDR_BIND(Edit331);
    KDR_BIND(Edit329);
#undef KDR_BIND
}

void TMain::DisableSettingsControls()
{
    TMainForm& f = form_;
    for (QWidget* button : {f.ButtonSave, f.ButtonLoad, f.ButtonDefaults})
        button->setEnabled(false);
    f.Interface1->setEnabled(false);
    for (QWidget* list : {f.ComboBox3, f.ComboBox4, f.ComboBox5, f.ComboBox6})
        DisableControl(list);
    f.SafeModeCheckBox->setEnabled(false);
    for (QWidget* edit : {f.Edit70, f.Edit71, f.Edit330, f.Edit327, f.Edit328})
        DisableEdit(edit);
    DisableControl(f.ComboBox7);
    f.CheckBoxLBNEnable->setEnabled(false);
    DisableEdit(f.Edit332);
    f.ButtonSetDoneSound->setEnabled(false);
    f.CheckBoxDoneSound->setEnabled(false);
    DisableEdit(f.Edit331);
    f.ButtonSetFailSound->setEnabled(false);
    f.CheckBoxFailSound->setEnabled(false);
    f.CheckBox1->setEnabled(false);
    for (QWidget* list : {f.ComboBox2, f.ComboBox1, f.ComboBox10, f.ComboBox9, f.ComboBox8})
        DisableControl(list);
    for (QWidget* box : {f.CheckBox3, f.CheckBox6, f.CheckBox4, f.CheckBox7, f.CheckBox16,
                         f.CheckBox12, f.CheckBox13})
        box->setEnabled(false);
    DisableEdit(f.Edit131);
    for (const TMiscFlag& flag : kMiscFlags)
        (f.*flag.box)->setEnabled(false);
    for (QWidget* button : {f.SaveMasterImageButton, f.StopMasterImageButton, f.ButtonEncrypt})
        button->setEnabled(false);
    DisableEdit(f.EditNumberOfFailed);
}

void TMain::DisableAllControls()
{
    TMainForm& f = form_;
    for (QWidget* button : {f.ButtonReboot, f.ButtonSystemPassword, f.ButtonSaveIp})
        button->setEnabled(false);
    DisableControl(f.DevSelList);
    for (QLineEdit* octet : f.IpOctets)
        DisableEdit(octet);
    f.CheckBox17->setEnabled(false);
    DisableSettingsControls();
    DisableStartStop();
}

void TMain::DisableStartStop()
{
    form_.ButtonStart->setEnabled(false);
    form_.ButtonStop->setEnabled(false);
}

void TMain::UpdateSettingsControls()
{
    if (!session_)
        return;
    TMainForm& f = form_;

    // 1. Sounds and the interface menu.
    f.CheckBoxDoneSound->setEnabled(true);
    EnableEdit(f.Edit332);
    f.ButtonSetDoneSound->setEnabled(true);
    f.CheckBoxFailSound->setEnabled(true);
    EnableEdit(f.Edit331);
    f.ButtonSetFailSound->setEnabled(true);
    f.Interface1->setEnabled(true);

    // 2. The unit list, once every unit has answered.
    if (session_->GetAllDetected())
        EnableControl(f.DevSelList);

    // 3. Mode, source and wait states.
    f.ButtonUpgrade->setEnabled(true);
    for (QWidget* list : {f.ComboBox3, f.ComboBox5, f.ComboBox6})
        EnableControl(list);
    f.SafeModeCheckBox->setEnabled(true);
    EnableControl(f.ComboBox4);
    f.CheckBox1->setEnabled(false);

    // 4. By the operation mode.
    const i32 mode = OperationMode();
    SetUsable(f.ComboBox8, mode >= kModeDuplicateVerify && mode <= kLastListedMode);
    SetUsable(f.ComboBox1, mode == kModeDuplicateVerify || mode == kModeVerifyOnly);
    for (QCheckBox* erase : {f.CheckBox4, f.CheckBox7}) {
        erase->setEnabled(mode != kModeVerifyOnly);
        if (mode == kModeVerifyOnly)
            erase->setChecked(false);
    }

    // 5. Burn-in passes and retries.
    SetUsable(f.ComboBox10, f.CheckBox16->isChecked());
    EnableControl(f.ComboBox9);
    f.CheckBox16->setEnabled(true);

    // 6. By the data source: only a fixed pattern has a pattern, and only
    // the master card has files.
    const int source = f.ComboBox4->currentIndex();
    SetWritable(f.Edit71, source == kSourcePattern);
    f.CheckBox3->setEnabled(source != kSourcePattern && source != kSourceRandom);

    // 7.
    EnableEdit(f.Edit330);
    f.CheckBoxLBNEnable->setEnabled(true);

    // 8. A custom size is set unless the offset is 0 and the size the whole
    // card.
    const bool custom =
        !(SizeValue(f.Edit327, false) == 0 && SizeValue(f.Edit328, true) == kAllOnes);
    f.CheckBoxLBNEnable->setChecked(custom);
    SetWritable(f.Edit327, custom);
    SetWritable(f.Edit328, custom);
    SetUsable(f.ComboBox7, custom);

    // 9. Commands and the remaining settings.
    f.CheckBox6->setEnabled(true);
    for (QWidget* button :
         {f.ButtonSave, f.ButtonLoad, f.ButtonDefaults, f.SaveMasterImageButton, f.ButtonReboot})
        button->setEnabled(true);
    f.CheckBox12->setEnabled(true);
    f.CheckBox13->setEnabled(true);
    EnableEdit(f.Edit131);
    for (const TMiscFlag& flag : kMiscFlags)
        (f.*flag.box)->setEnabled(true);

    // 10. The failure count belongs to the fail sound.
    SetWritable(f.EditNumberOfFailed, f.CheckBoxFailSound->isChecked());
}

void TMain::UpdateIpControls()
{
    form_.ButtonSaveIp->setEnabled(true);
    for (QLineEdit* octet : form_.IpOctets)
        EnableEdit(octet);
    if (form_.CheckBox17->isChecked())
        for (QLineEdit* octet : form_.IpOctets)
            DisableEdit(octet);
    form_.CheckBox17->setEnabled(true);
}

void TMain::ShowMiscFlags(u32 testCode)
{
    for (const TMiscFlag& flag : kMiscFlags)
        (form_.*flag.box)->setChecked((testCode & flag.bit) != 0);
}

void TMain::ShowConfiguration(const u32* block)
{
    editor_->ShowConfiguration(block);
}

u32 TMain::CustomSizeUnit() const
{
    return editor_->CustomSizeUnit();
}

i32 TMain::OperationMode() const
{
    return editor_->OperationMode();
}

KdrConfigSnapshot TMain::TakeConfigSnapshot() const
{
    const TMainForm& f = form_;
    KdrConfigSnapshot s;
    s.opMode = OperationMode();
    s.eraseBefore = f.CheckBox4->isChecked();
    s.eraseAfter = f.CheckBox7->isChecked();
    s.burnIn = f.CheckBox16->isChecked();
    s.dataSource = f.ComboBox4->currentIndex();
    s.filesOnly = f.CheckBox3->isChecked();
    s.misSizeAction = f.ComboBox8->currentIndex();
    s.autoStart = f.CheckBox6->isChecked();
    s.verifyCount = f.ComboBox1->currentIndex();
    s.preTestCount = f.ComboBox10->currentIndex();
    s.retryCount = f.ComboBox9->currentIndex();
    s.fillPattern = ZText(f.Edit71->text());
    s.fansOnTemperature = ZText(f.Edit330->text());
    s.masterWsAdjust = f.ComboBox5->currentIndex();
    s.slavesWsAdjust = f.ComboBox6->currentIndex();
    s.safeMode = f.SafeModeCheckBox->isChecked();
    s.recoverHardware = f.CheckBox12->isChecked();
    s.recoverSoftware = f.CheckBox13->isChecked();
    s.debugMode = ZText(f.Edit131->text());
    s.sizeUnit = static_cast<i32>(CustomSizeUnit());
    s.startingLbn = ZText(f.Edit327->text());
    s.operationSize = ZText(f.Edit328->text());
    return s;
}

KdrIpSnapshot TMain::TakeIpSnapshot() const
{
    KdrIpSnapshot s;
    for (u32 i = 0; i < 4; ++i) {
        s.address[i] = ZText(form_.IpOctets[i]->text());
        s.mask[i] = ZText(form_.IpOctets[4 + i]->text());
        s.gateway[i] = ZText(form_.IpOctets[8 + i]->text());
    }
    s.dhcp = form_.CheckBox17->isChecked();
    return s;
}
