// The modules' encryption key. The sixteen hexadecimal characters become
// eight key bytes, two characters a byte with the first as the low four
// bits, and the upper eight bytes stay zero: the units and the keys already
// issued rely on exactly this block. The edit masks what it shows; the key is
// never written to a log.
#pragma once

#include "zutypes.h"

#include <QDialog>

#include <array>
#include <string_view>

class QCheckBox;
class QLineEdit;

constexpr u32 kEncryptionKeySize = 16;
constexpr int kKeyTextLength = 16;
using TEncryptionKey = std::array<u8, kEncryptionKeySize>;

// The block for a key text: at most its first 16 characters are read, a
// shorter text fills fewer bytes (an odd count leaves the last byte with its
// low four bits only). A character that is no hexadecimal digit counts 0.
TEncryptionKey EncryptionKeyFromText(std::string_view text);

class TEncryptControl : public QDialog
{
    Q_OBJECT

public:
    explicit TEncryptControl(QWidget* parent = nullptr);

    // All zero while the box is clear. Valid until the next call.
    const u8* GetEncryptionKey();

protected:
    void reject() override;

private:
    // The key is editable only while encryption is ticked.
    void CheckBox1Click();

    QCheckBox* checkBox1_;
    QLineEdit* edit1_;
    TEncryptionKey EncryptionKey_{};
};
