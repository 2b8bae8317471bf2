/*
 * Builds and runs the dialog that prepares a firmware update. It holds the unit's version, four IP
 * octet edits, a hidden password edit and a skip-check box, then the image path with Browse and
 * its check result, the interface list and the COM port list. The caller fills the unit's values
 * through the setters before each showing; every non-spontaneous show resets the form and checks
 * again any path already in the field. The event filter sends focus loss and '.' keys of the octet
 * edits to the range checks. Start runs those checks again for Ethernet before accepting, and
 * message boxes and the file chooser go through services.
 */
#include "tupdateprep.h"

#include "controlenable.h"
#include "dialogsupport.h"
#include "kdrconvert.h"
#include "tdialogservices.h"
#include "tsystempsw.h"
#include "updatejob.h"
#include "zformat.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

constexpr char kBoxCaption[] = "KDR Manager V1.21";
constexpr char kImageFilter[] = "Xmd files (*.xmd *.XMD)";
constexpr char kImageSuffix[] = "xmd";
constexpr int kOctetDigits = 3;
constexpr int kPasswordMax = 79;
// The profile keeps the path in a buffer of 4096 with its terminator.
constexpr u32 kImagePathMax = 4095;
// Read limit for the typed octet text in the exit checks, well above every octet maximum below, so
// the typed number reaches the range test and can be named in the message.
constexpr u32 kOctetReadMax = 65535;
// Upper bounds of the exit checks: the first octet, the middle two, and the last.
constexpr u32 kFirstOctetMax = 223;
constexpr u32 kOctetMax = 255;
constexpr u32 kLastOctetMax = 254;

// Shown by iOctetExit for an empty second, third or last octet. IpNumExit1 has no empty case.
const char kEmptyOctet[] = "<Empty> is not a valid entry. Please specify a value between 0 and 255";

// A focus change inside the dialog; the dialog losing the focus (to a
// message box, another window, a pop-up) is no exit from the field.
bool IsFieldExit(const QEvent* event)
{
    // Only called for FocusOut events, which Qt delivers as QFocusEvent, so the cast holds.
    const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
           reason != Qt::MenuBarFocusReason;
}

} // namespace

TUpdatePrepServices TUpdatePrepServices::Defaults()
{
    TUpdatePrepServices s;
    // The warning box takes the active window as its parent and always carries the fixed caption.
    s.showMessage = [](const zString& text) {
        QMessageBox::warning(QApplication::activeWindow(), kBoxCaption, QText(text));
    };
    s.openFileName = [](QWidget* owner, const QString& filter, const QString& suffix) {
        return ChooseFile(owner, false, filter, suffix);
    };
    return s;
}

TUpdatePrep::TUpdatePrep(QWidget* parent) : QDialog(parent)
{
    setObjectName("UpdatePrep");
    setWindowTitle("Firmware Update");

    auto* group = new QGroupBox(" Units to update ", this);
    group->setObjectName("GroupBox1");
    auto* label1 = new QLabel("Current Firmware Version:", group);
    label1->setObjectName("Label1");
    versionLabel_ = new QLabel("N/A", group);
    versionLabel_->setObjectName("VersionLabel");
    versionLabel_->setTextFormat(Qt::PlainText);
    auto* label2 = new QLabel("IP Address", group);
    label2->setObjectName("Label2");
    auto* octets = new QHBoxLayout;
    // Edit i holds bits 8*i to 8*i+7 of the address, so editIp_[0] is the low byte. Every edit is
    // also watched by eventFilter.
    for (int i = 0; i < 4; ++i) {
        editIp_[i] = new QLineEdit(group);
        editIp_[i]->setObjectName(QString("EditIp%1").arg(i + 1));
        editIp_[i]->setMaximumWidth(48);
        InstallEditFilter(editIp_[i], IsDecimalDigit, kOctetDigits, false);
        editIp_[i]->installEventFilter(this);
        octets->addWidget(editIp_[i]);
    }
    octets->addStretch(1);
    label7_ = new QLabel("Password:", group);
    label7_->setObjectName("Label7");
    editPassword_ = new QLineEdit(group);
    editPassword_->setObjectName("EditPassword");
    editPassword_->setEchoMode(QLineEdit::Password);
    InstallEditFilter(editPassword_, IsPasswordChar, kPasswordMax, true);
    // The label and the edit stay hidden in every interface; ComboBoxInterfaceChange only enables
    // or disables the edit.
    label7_->setVisible(false);
    editPassword_->setVisible(false);
    checkBoxConnCheck_ = new QCheckBox("Do &not verify connectivity", group);
    checkBoxConnCheck_->setObjectName("CheckBoxConnCheck");
    checkBoxConnCheck_->setLayoutDirection(Qt::RightToLeft); // the text on the left

    auto* grid = new QGridLayout(group);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(versionLabel_, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addLayout(octets, 1, 1);
    grid->addWidget(label7_, 2, 0);
    grid->addWidget(editPassword_, 2, 1);
    grid->addWidget(checkBoxConnCheck_, 3, 0, 1, 2, Qt::AlignLeft);

    auto* label3 = new QLabel("Firmware Image to upload:", this);
    label3->setObjectName("Label3");
    edit1_ = new QLineEdit(this);
    edit1_->setObjectName("Edit1");
    edit1_->setMinimumWidth(360);
    // Watched so that leaving the path edit checks the image again.
    edit1_->installEventFilter(this);
    label3->setBuddy(edit1_);
    auto* button2 = new QPushButton("&Browse", this);
    button2->setObjectName("Button2");
    button2->setAutoDefault(false);
    connect(button2, &QPushButton::clicked, this, &TUpdatePrep::Button2Click);
    auto* label6 = new QLabel("New Firmware Version:", this);
    label6->setObjectName("Label6");
    editImageVersion_ = new QLineEdit("N/A", this);
    editImageVersion_->setObjectName("EditImageVersion");
    editImageVersion_->setReadOnly(true);
    SetControlColour(editImageVersion_, ButtonFaceColour());
    auto* label4 = new QLabel("Interface to use:", this);
    label4->setObjectName("Label4");
    comboBoxInterface_ = new QComboBox(this);
    comboBoxInterface_->setObjectName("ComboBoxInterface");
    for (const char* item : kUpdateInterfaceItems)
        comboBoxInterface_->addItem(item);
    label4->setBuddy(comboBoxInterface_);
    // activated fires only on the operator's choice and not on setCurrentIndex, so FormActivate
    // calls the handler itself for the current item.
    connect(comboBoxInterface_, &QComboBox::activated, this, &TUpdatePrep::ComboBoxInterfaceChange);
    auto* label5 = new QLabel("COM Port:", this);
    label5->setObjectName("Label5");
    comboBoxComPort_ = new QComboBox(this);
    comboBoxComPort_->setObjectName("ComboBoxComPort");
    for (u32 i = 1; i <= kUpdateComPorts; ++i)
        comboBoxComPort_->addItem(QString::number(i));
    label5->setBuddy(comboBoxComPort_);

    button1_ = new QPushButton("&Start Update", this);
    button1_->setObjectName("Button1");
    // Browse and Cancel are not auto-default, so Enter anywhere in the dialog goes to Start.
    button1_->setDefault(true);
    connect(button1_, &QPushButton::clicked, this, &TUpdatePrep::Button1Click);
    auto* button3 = new QPushButton("&Cancel", this);
    button3->setObjectName("Button3");
    button3->setAutoDefault(false);
    // Gives the same result as reject, so Cancel, Esc and closing the window all end in kMrCancel.
    connect(button3, &QPushButton::clicked, this, [this] { done(kMrCancel); });

    auto* form = new QGridLayout;
    form->addWidget(label3, 0, 0);
    form->addWidget(edit1_, 0, 1);
    form->addWidget(button2, 0, 2);
    form->addWidget(label6, 1, 0);
    form->addWidget(editImageVersion_, 1, 1, 1, 2);
    form->addWidget(label4, 2, 0);
    form->addWidget(comboBoxInterface_, 2, 1, 1, 2);
    form->addWidget(label5, 3, 0);
    form->addWidget(comboBoxComPort_, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button1_);
    buttons->addWidget(button3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(form);
    layout->addLayout(buttons);

    setTabOrder(editIp_[0], editIp_[1]);
    setTabOrder(editIp_[1], editIp_[2]);
    setTabOrder(editIp_[2], editIp_[3]);
    setTabOrder(editIp_[3], editPassword_);
    setTabOrder(editPassword_, checkBoxConnCheck_);
    setTabOrder(checkBoxConnCheck_, edit1_);
    setTabOrder(edit1_, button2);
    setTabOrder(button2, editImageVersion_);
    setTabOrder(editImageVersion_, comboBoxInterface_);
    setTabOrder(comboBoxInterface_, comboBoxComPort_);
    setTabOrder(comboBoxComPort_, button1_);
    setTabOrder(button1_, button3);

    // FormCreate: both lists start at their first item.
    comboBoxInterface_->setCurrentIndex(0);
    comboBoxComPort_->setCurrentIndex(0);
    // Start stays off until an image check passes.
    button1_->setEnabled(false);
}

void TUpdatePrep::SetFirmwareVersion(u32 major, u32 minor)
{
    zString text;
    versionLabel_->setText(QText(zSprintf(text, "%u.%u", major, minor)));
}

void TUpdatePrep::SetIpAddress(u32 address)
{
    for (int i = 0; i < 4; ++i)
        editIp_[i]->setText(QText(UIntToText((address >> (8 * i)) & 0xFF)));
}

u32 TUpdatePrep::GetIpAddress() const
{
    u32 address = 0;
    // Rebuilds the address in the same byte order, reading each octet with kOctetMax as its limit.
    for (int i = 0; i < 4; ++i)
        address |= DecTextToUInt(ZText(editIp_[i]->text()), kOctetMax) << (8 * i);
    return address;
}

void TUpdatePrep::SetPassword(const zString& password)
{
    editPassword_->setText(QText(password));
}

void TUpdatePrep::GetPassword(zString& password) const
{
    password = ZText(editPassword_->text());
}

void TUpdatePrep::SetExpectedHwVersion(const TDeviceHwVersion& version)
{
    Expected_ = version;
}

void TUpdatePrep::SetFirmwareImage(const zString& path)
{
    // Cut to kImagePathMax characters to fit the profile's buffer; a 5000-character path keeps its
    // first 4095.
    FirmwareImage_ = path.GetLen() <= kImagePathMax ? path : path.Copy(0, kImagePathMax);
    edit1_->setText(QText(FirmwareImage_));
}

zString TUpdatePrep::ImagePath() const
{
    return ZText(edit1_->text());
}

u32 TUpdatePrep::InterfaceIndex() const
{
    return static_cast<u32>(comboBoxInterface_->currentIndex());
}

u32 TUpdatePrep::ComPortIndex() const
{
    return static_cast<u32>(comboBoxComPort_->currentIndex());
}

u32 TUpdatePrep::SkipConnCheck() const
{
    return checkBoxConnCheck_->isChecked() ? 1 : 0;
}

void TUpdatePrep::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only showings started by the program reset the form. A spontaneous show from the window
    // system, such as restoring a minimised window, keeps what the operator entered.
    if (!event->spontaneous())
        FormActivate();
}

void TUpdatePrep::FormActivate()
{
    // Every showing starts with the connectivity check on, the controls matched to the current
    // interface, and Start off until the path in the field passes again.
    checkBoxConnCheck_->setChecked(false);
    ComboBoxInterfaceChange(comboBoxInterface_->currentIndex());
    button1_->setEnabled(false);
    if (!edit1_->text().isEmpty())
        CheckFirmwareImage(ZText(edit1_->text()));
}

void TUpdatePrep::reject()
{
    done(kMrCancel);
}

void TUpdatePrep::CheckFirmwareImage(const zString& path)
{
    button1_->setEnabled(false);
    // The result text and its colour are shown whether the check passed or not.
    const TImageCheck result = CheckFirmwareImageFile(path, Expected_);
    ShowResult(result);
    if (!result.ok)
        return;
    button1_->setEnabled(true);
    const zString text = ZText(edit1_->text());
    // Only a path that passed is kept for the profile, cut to the same length as in
    // SetFirmwareImage.
    FirmwareImage_ = text.GetLen() <= kImagePathMax ? text : text.Copy(0, kImagePathMax);
}

void TUpdatePrep::ShowResult(const TImageCheck& result)
{
    editImageVersion_->setText(QText(result.text));
    QPalette p = editImageVersion_->palette();
    // Red when the check failed, the normal window text colour when it passed.
    const QColor colour = TextColorFromCode(result.ok ? kClWindowText : kClRed, editImageVersion_);
    // All three colour groups are set, so the colour holds while the dialog is inactive or the
    // edit is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Text, colour);
    editImageVersion_->setPalette(p);
}

void TUpdatePrep::Button1Click()
{
    // The octets count only for the Ethernet update; every one is checked,
    // so each wrong one is named.
    if (comboBoxInterface_->currentIndex() == kUpdateUdp) {
        bool ok = true;
        for (int i = 0; i < 4; ++i)
            ok = OctetExit(i) && ok;
        if (!ok)
            return;
    }
    // For other interfaces the dialog accepts without looking at the octets.
    done(kMrOk);
}

void TUpdatePrep::Button2Click()
{
    const QString name = services.openFileName(this, kImageFilter, kImageSuffix);
    // An empty name means the chooser was cancelled; the path field and the last result stay as
    // they were.
    if (name.isEmpty())
        return;
    edit1_->setText(name);
    CheckFirmwareImage(ZText(name));
}

void TUpdatePrep::Edit1Exit()
{
    if (!edit1_->text().isEmpty())
        CheckFirmwareImage(ZText(edit1_->text()));
}

void TUpdatePrep::ComboBoxInterfaceChange(int index)
{
    // An index outside the list is reported in hex, and the controls are then set as for Ethernet.
    if (index < 0 || index >= static_cast<int>(kUpdateInterfaces)) {
        zString text;
        services.showMessage(
            zSprintf(text, "Unknown ItemIndex in ComboBoxInterfaceChange():%Xh", index));
        index = kUpdateUdp;
    }
    const bool udp = index == kUpdateUdp;
    // The COM port list is enabled only for the two COM interfaces; the Ethernet-only edits and
    // the check box follow udp.
    const bool com = index == kUpdateComSetup || index == kUpdateComBootBlock;
    for (QLineEdit* edit : {editIp_[0], editIp_[1], editIp_[2], editIp_[3], editPassword_}) {
        if (udp)
            EnableEdit(edit);
        else
            DisableEdit(edit);
    }
    checkBoxConnCheck_->setEnabled(udp);
    if (com)
        EnableControl(comboBoxComPort_);
    else
        DisableControl(comboBoxComPort_);
}

bool TUpdatePrep::OctetExit(int index)
{
    // The first and last octets have their own ranges; octets 1 and 2 share IpNumExit.
    switch (index) {
    case 0:
        return IpNumExit1();
    case 3:
        return IpNumLastExit();
    default:
        return IpNumExit(editIp_[index]);
    }
}

bool TUpdatePrep::IpNumExit1()
{
    QLineEdit* edit = editIp_[0];
    // A value above kFirstOctetMax is reported with the number typed and replaced by
    // kFirstOctetMax. For example, 300 is named and then shown as 223.
    u32 value = DecTextToUInt(ZText(edit->text()), kOctetReadMax);
    bool ok = true;
    if (value > kFirstOctetMax) {
        zString text;
        services.showMessage(zSprintf(
            text, "%u is not a valid entry. Please specify a value between 1 and 223", value));
        value = kFirstOctetMax;
        ok = false;
    }
    // The text is written back in every case, so the edit shows the value that GetIpAddress will
    // read.
    edit->setText(QText(UIntToText(value)));
    return ok;
}

bool TUpdatePrep::IpNumExit(QLineEdit* edit)
{
    return iOctetExit(edit, kOctetMax,
                      "%u is not a valid entry. Please specify a value between 0 and 255");
}

bool TUpdatePrep::IpNumLastExit()
{
    return iOctetExit(editIp_[3], kLastOctetMax,
                      "%u is not a valid entry for the last octet of address. "
                      "Please specify a value between 1 and 254");
}

bool TUpdatePrep::iOctetExit(QLineEdit* edit, u32 max, const char* tooBig)
{
    u32 value = 0;
    bool ok = true;
    zString text;
    // An empty edit is reported, shown as 0 afterwards, and fails.
    if (edit->text().isEmpty()) {
        services.showMessage(kEmptyOctet);
        ok = false;
    } else {
        value = DecTextToUInt(ZText(edit->text()), kOctetReadMax);
        if (value > max) {
            services.showMessage(zSprintf(text, tooBig, value));
            // Clamped to max after the message, so the operator sees the value that will be used.
            // For example, 260 in the last octet becomes 254.
            value = max;
            ok = false;
        }
    }
    edit->setText(QText(UIntToText(value)));
    return ok;
}

bool TUpdatePrep::eventFilter(QObject* watched, QEvent* event)
{
    // Only a focus move to another control of the dialog counts. This way the message box a check
    // opens does not start the same check again when it takes the focus.
    if (event->type() == QEvent::FocusOut && IsFieldExit(event)) {
        if (watched == edit1_)
            Edit1Exit();
        for (int i = 0; i < 4; ++i)
            if (watched == editIp_[i] && editIp_[i]->isEnabled())
                OctetExit(i);
    } else if (event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        for (int i = 0; i < 4; ++i) {
            if (watched == editIp_[i] && text == ".") {
                // The next octet, or nothing after the last one.
                if (i < 3)
                    editIp_[i + 1]->setFocus(Qt::TabFocusReason);
                // Returning true keeps the '.' out of the edit's text.
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
