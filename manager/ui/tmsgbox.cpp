/*
 * Builds the non-blocking message box and the helper that shows one. The constructor creates the
 * OK button, then a read-only memo, and stacks them with the button centred below. ShowMsgBox
 * fills in the caption and text, enables the button and shows the box without waiting, then hands
 * the box back to the caller.
 */
#include "tmsgbox.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TMsgBox::TMsgBox(QWidget* owner) : QDialog(owner)
{
    setObjectName("MsgBox");
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    // Made before the memo: the first child window is the button.
    button1_ = new QPushButton("OK", this);
    button1_->setObjectName("Button1");
    // The button stays disabled until ShowMsgBox has put the text in place.
    button1_->setEnabled(false);
    button1_->setDefault(true);
    connect(button1_, &QPushButton::clicked, this, &QWidget::close);

    msgMemo_ = new QPlainTextEdit(this);
    msgMemo_->setObjectName("MsgMemo");
    msgMemo_->setReadOnly(true);
    // Giving the memo the window colour as its base, in every colour group, makes it read as part
    // of the box rather than as an input field.
    QPalette p = msgMemo_->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Base, p.color(QPalette::Active, QPalette::Window));
    msgMemo_->setPalette(p);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button1_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(msgMemo_, 1);
    layout->addLayout(buttons);
    resize(480, 200);
}

void TMsgBox::SetMessage(const QString& text, const QString& caption)
{
    setWindowTitle(caption);
    msgMemo_->setPlainText(text);
}

TMsgBox* ShowMsgBox(QWidget* owner, const char* text, const char* caption)
{
    auto* box = new TMsgBox(owner);
    // A null text or caption is shown as an empty string.
    box->SetMessage(QString::fromUtf8(text ? text : ""), QString::fromUtf8(caption ? caption : ""));
    box->OkButton()->setEnabled(true);
    box->show();
    // Paints the box at once, before control returns to the caller.
    box->repaint();
    return box;
}
