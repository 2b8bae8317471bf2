// The file that receives a master image, and optionally the part of the
// master card to copy. The caller prepares it with the card's size, shows it
// modally and, on OK, takes the range and the full path of the file, which
// the check has just created empty.
//
// The check asks every question before it touches the disk: an existing file
// is truncated only after the operator agreed to overwrite it and the free
// space of its folder is known and enough (or accepted as too small), so a No
// leaves the old file as it was.
#pragma once

#include "tdialogservices.h"
#include "zstring.h"
#include "zutypes.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

// The range the operator asked for, checked against the card; message says
// why it was refused.
struct TImageRange {
    bool ok;
    u64 start;
    u64 size;
    zString message;
};
TImageRange CheckImageRange(const zString& startText, const zString& sizeText, u32 unit,
                            u64 cardBlocks);

// "" when the image fits into freeBytes, else the question to the operator.
zString FreeSpaceQuestion(u64 imageBlocks, u64 freeBytes);

// The folder that holds the file of a full path.
zString ImageFolder(const zString& path);

class TMasterImagePrep : public QDialog
{
    Q_OBJECT

public:
    explicit TMasterImagePrep(QWidget* parent = nullptr);

    // Before every showing: the whole card, in blocks, custom size off.
    void PrepareImageDialog(u64 cardBlocks);
    void GetImageRange(u64& start, u64& size) const;
    // After OK: the full path of the file.
    zString ImageFileName() const;

    // 1 when the range, the name, the free space and the file's creation
    // passed; every refusal has been shown to the operator.
    u32 CheckImageRequest(const zString& fileName);
    // Anything under that name, readable or not, a dangling link included.
    static bool ImageFileExists(const zString& path);

    u32 SizeUnit() const { return SizeUnit_; }

    TDialogServices services = TDialogServices::Defaults();

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Button1Click();
    void Button2Click();
    void CheckBox1Click();
    void ComboBox7Change(int index);
    // Leaving a range edit writes its text in the unit's canonical form.
    void NumExitBlock(QLineEdit* edit);
    // LbnToText, its overflow shown to the operator.
    zString BlocksText(u64 blocks, u32 unit);
    u32 Refuse(const zString& message);

    QLineEdit* edit1_;
    QCheckBox* checkBox1_;
    QComboBox* comboBox7_;
    QLineEdit* edit327_;
    QLineEdit* edit328_;

    u32 ImageCheckOk_ = 0;
    u64 CardBlocks_ = 0;
    u64 ImageSizeBlocks_ = 0;
    u64 ImageStartLbn_ = 0;
    u32 SizeUnit_ = 0;
};
