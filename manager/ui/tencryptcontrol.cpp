/*
 * Builds the dialog where the operator turns AES encryption on and types the key, and turns the
 * typed hexadecimal text into the key block. The key edit is enabled only while the box is ticked.
 * GetEncryptionKey reads both controls on each call and rebuilds the member block, so the result
 * can still be read after the dialog closes.
 */
#include "tencryptcontrol.h"

#include "dialogsupport.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// Gives the value of one hexadecimal digit in either case; any other character yields 0, so a
// stray character never makes the conversion fail.
u8 NibbleOf(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<u8>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<u8>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<u8>(c - 'a' + 10);
    return 0;
}

} // namespace

TEncryptionKey EncryptionKeyFromText(std::string_view text)
{
    TEncryptionKey key{};
    const size_t n = std::min<size_t>(text.size(), kKeyTextLength);
    for (size_t i = 0; i < n; ++i) {
        const u8 nibble = NibbleOf(text[i]);
        // Even positions fill the low four bits and odd ones the high four, so "1A2B" gives byte 0
        // = 0xA1 and byte 1 = 0xB2. OR-ing works only because the block starts zeroed.
        key[i / 2] |= (i % 2 == 0) ? nibble : static_cast<u8>(nibble << 4);
    }
    return key;
}

TEncryptControl::TEncryptControl(QWidget* parent) : QDialog(parent)
{
    setObjectName("EncryptControl");
    setWindowTitle("Encryption Configuration");

    checkBox1_ = new QCheckBox("Enable AES encryption", this);
    checkBox1_->setObjectName("CheckBox1");
    // Right to left puts the box after its text.
    checkBox1_->setLayoutDirection(Qt::RightToLeft);
    connect(checkBox1_, &QCheckBox::clicked, this, &TEncryptControl::CheckBox1Click);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(checkBox1_, 0, Qt::AlignLeft);
    const char* const texts[] = {"Enter 128 bit AES encryption key.",
                                 "It should appear as 16 characters HEX string.",
                                 "Example: 1A2B3C4D5E6F7A8B"};
    const char* const names[] = {"Label2", "Label3", "Label4"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(texts[i], this);
        label->setObjectName(names[i]);
        layout->addWidget(label);
    }

    auto* label1 = new QLabel("AES Key", this);
    label1->setObjectName("Label1");
    edit1_ = new QLineEdit(this);
    edit1_->setObjectName("Edit1");
    edit1_->setEchoMode(QLineEdit::Password);
    label1->setBuddy(edit1_);
    InstallEditFilter(edit1_, IsHexDigit, kKeyTextLength, true);
    auto* row = new QHBoxLayout;
    row->addWidget(label1);
    row->addWidget(edit1_, 1);
    layout->addLayout(row);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("Button2");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { done(kMrOk); });
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("Button3");
    connect(cancel, &QPushButton::clicked, this, [this] { done(kMrCancel); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Brings the edit's enabled state in line with the box's starting state before the dialog is
    // shown.
    CheckBox1Click();
}

void TEncryptControl::reject()
{
    // Escape and closing the window return the same code as the Cancel button.
    done(kMrCancel);
}

void TEncryptControl::CheckBox1Click()
{
    if (checkBox1_->isChecked())
        EnableEdit(edit1_);
    else
        DisableEdit(edit1_);
}

const u8* TEncryptControl::GetEncryptionKey()
{
    // Zeroed first, so an unticked box, or bytes the text does not reach, read as zero.
    EncryptionKey_.fill(0);
    if (checkBox1_->isChecked()) {
        // Latin-1 gives one byte per character, which matches how EncryptionKeyFromText indexes
        // the text.
        const QByteArray text = edit1_->text().toLatin1();
        EncryptionKey_ =
            EncryptionKeyFromText({text.constData(), static_cast<size_t>(text.size())});
    }
    return EncryptionKey_.data();
}
