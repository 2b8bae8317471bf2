/*
 * Builds the interface choice dialog in code: a read-only status line, one radio button per
 * interface type, a host edit and OK/Cancel. Each radio button's id equals its type number. The
 * host edit is writable only for the manual IP type. SetParameters checks a button and fills the
 * host. OKClick checks the choice, resolving a typed host through the services seam, and closes
 * with kMrOk. Cancel, Escape and the close button all close with kMrCancel.
 */
#include "tinterfaceselect.h"

#include "dialogsupport.h"
#include "zformat.h"
#include "zureport.h"
#include "ztext.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace
{

// Indexed by type number; the declared size ties the list's length to kTypeCount.
constexpr const char* kTypeItems[TInterfaceSelect::kTypeCount] = {
    "Disconnected",
    "USB",
    "IP over Ethernet (local subnet auto-discovery, UDP 20069,20070)",
    "IP over Ethernet (manual address configuration, UDP 20069,20070)",
};

} // namespace

TInterfaceSelect::TInterfaceSelect(QWidget* parent) : QDialog(parent)
{
    setObjectName("InterfaceSelect");
    setWindowTitle("Management Interface Selection");

    statusLine_ = new QLineEdit(this);
    statusLine_->setObjectName("StatusLine");
    statusLine_->setReadOnly(true);
    // The status line takes the button colour as its background in all three colour groups. It
    // then looks unlike an editable field, whether the dialog is active, inactive or disabled.
    QPalette p = statusLine_->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Base, p.color(QPalette::Active, QPalette::Button));
    statusLine_->setPalette(p);

    auto* radioGroup = new QGroupBox(" Interface Type ", this);
    radioGroup->setObjectName("InterfaceTypeRadioGroup");
    auto* radioLayout = new QVBoxLayout(radioGroup);
    typeGroup_ = new QButtonGroup(radioGroup);
    for (int i = 0; i < kTypeCount; ++i) {
        auto* item = new QRadioButton(kTypeItems[i], radioGroup);
        item->setObjectName(QString("InterfaceTypeRadioGroupItem%1").arg(i));
        // The id given to addButton is the type number, so checkedId returns the type directly, or
        // -1 while nothing is checked.
        typeGroup_->addButton(item, i);
        radioLayout->addWidget(item);
    }
    // idClicked fires on a user click, not on setChecked, so SetParameters calls UpdateHostEdit
    // itself.
    connect(typeGroup_, &QButtonGroup::idClicked, this,
            [this](int) { InterfaceTypeRadioGroupClick(); });

    auto* ipGroup = new QGroupBox(" IP Parameters ", this);
    ipGroup->setObjectName("GroupBox1");
    auto* ipLayout = new QHBoxLayout(ipGroup);
    auto* label = new QLabel("Duplicator IP or host name", ipGroup);
    label->setObjectName("Label1");
    hostAddressEdit_ = new QLineEdit(ipGroup);
    hostAddressEdit_->setObjectName("HostAddressEdit");
    label->setBuddy(hostAddressEdit_);
    ipLayout->addWidget(label);
    ipLayout->addWidget(hostAddressEdit_, 1);

    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("OK");
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &TInterfaceSelect::OKClick);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("Cancel");
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kMrCancel); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(statusLine_);
    layout->addWidget(radioGroup);
    layout->addWidget(ipGroup);
    layout->addLayout(buttons);

    // Nothing is checked yet, so the host edit starts read-only.
    UpdateHostEdit();
}

void TInterfaceSelect::reject()
{
    // Routed through done so that Escape and the window's close button give kMrCancel, the same
    // result as the Cancel button.
    done(kMrCancel);
}

int TInterfaceSelect::ItemIndex() const
{
    return typeGroup_->checkedId();
}

void TInterfaceSelect::UpdateHostEdit()
{
    if (ItemIndex() == kTypeIpManual)
        EnableEdit(hostAddressEdit_);
    else
        DisableEdit(hostAddressEdit_);
}

void TInterfaceSelect::InterfaceTypeRadioGroupClick()
{
    UpdateHostEdit();
}

void TInterfaceSelect::SetParameters(u8 type, const zString& host, u32 colour,
                                     const zString& status)
{
    // A type of 4 or more has no button; it is fatal here.
    if (type >= kTypeCount)
        ZuFatal("Unknown interface type in SetParameters()");
    typeGroup_->button(type)->setChecked(true);
    UpdateHostEdit();
    hostAddressEdit_->setText(QText(host));
    // The text colour is set in every colour group, so the status reads the same when the dialog
    // loses focus.
    if (status.GetLen() != 0) {
        statusLine_->setText(QText(status));
        QPalette p = statusLine_->palette();
        const QColor c = TextColorFromCode(colour, statusLine_);
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setColor(g, QPalette::Text, c);
        statusLine_->setPalette(p);
    }
}

void TInterfaceSelect::GetParameters(u8& type, zString& host) const
{
    const int index = ItemIndex();
    // -1 (nothing checked) or an id past the list is fatal. OKClick keeps the dialog open while
    // nothing is checked, so after OK the index is in range.
    if (index < 0 || index >= kTypeCount) {
        zString text;
        ZuFatal(zSprintf(text, "Unknown ItemIndex in GetParameters: %04Xh", index));
    }
    type = static_cast<u8>(index);
    // The host is read from the edit and trimmed whatever the type, so a non-manual type still
    // returns the edit's text.
    zTrim(host, ZText(hostAddressEdit_->text()));
}

void TInterfaceSelect::OKClick()
{
    const zString text = ZText(hostAddressEdit_->text());
    const int index = ItemIndex();
    // Without a type the dialog stays open and nothing is disabled.
    if (index < 0) {
        services.showMessage("Please select the interface type");
        return;
    }
    bool accepted = true;
    if (index == kTypeIpManual) {
        // The buttons and the edit go off before the checks, so no second click or edit lands
        // while a message or the resolver runs. They are turned back on below on every path that
        // reaches here.
        ok_->setEnabled(false);
        cancel_->setEnabled(false);
        DisableEdit(hostAddressEdit_);
        zString host;
        zTrim(host, text);
        if (host.GetLen() == 0) {
            services.showMessage("Please enter host name or IP address");
            accepted = false;
        } else {
            // Blocks the GUI thread until the resolver answers; the buttons
            // stay off meanwhile.
            const zString error = services.resolveHost(host);
            // A resolver error still lets the operator keep the address by answering Yes; any
            // other answer keeps the dialog open.
            if (error.GetLen() != 0)
                accepted =
                    services.askYesNo(error + " Do you still wish to use this address?") == kIdYes;
        }
    }
    // UpdateHostEdit gives the edit its writability back from the checked type, undoing the
    // DisableEdit above.
    ok_->setEnabled(true);
    cancel_->setEnabled(true);
    UpdateHostEdit();
    if (accepted)
        done(kMrOk);
}
