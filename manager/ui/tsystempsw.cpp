/*
 * A modal dialog for the unit's system password: a masked edit that takes only IsPasswordChar
 * characters up to kMaxLength, with OK ending the dialog with kMrOk and Cancel with kMrCancel.
 * SetPassword fills the edit before it is shown, and Password reads it back afterwards.
 */
#include "tsystempsw.h"

#include "dialogsupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool IsPasswordChar(QChar c)
{
    // Lower-case letters, spaces and all other punctuation are refused.
    return IsDecimalDigit(c) || (c >= u'A' && c <= u'Z') || c == u'_';
}

TSystemPsw::TSystemPsw(QWidget* parent) : QDialog(parent)
{
    setObjectName("SystemPsw");
    setWindowTitle("Enter System Password");

    auto* label = new QLabel("System Password:", this);
    label->setObjectName("Label1");
    edit1_ = new QLineEdit(this);
    edit1_->setObjectName("Edit1");
    edit1_->setEchoMode(QLineEdit::Password);
    label->setBuddy(edit1_);
    InstallEditFilter(edit1_, IsPasswordChar, kMaxLength, true);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("Button1");
    ok->setDefault(true);
    // OK is the default button, so Enter in the edit also ends the dialog with kMrOk.
    connect(ok, &QPushButton::clicked, this, [this] { done(kMrOk); });
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("Button2");
    connect(cancel, &QPushButton::clicked, this, [this] { done(kMrCancel); });

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(edit1_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
}

// Escape and the window's close button go through reject, so they end with kMrCancel just like the
// Cancel button.
void TSystemPsw::reject()
{
    done(kMrCancel);
}

void TSystemPsw::SetPassword(const zString& password)
{
    edit1_->setText(QText(password));
}

zString TSystemPsw::Password() const
{
    return ZText(edit1_->text());
}
