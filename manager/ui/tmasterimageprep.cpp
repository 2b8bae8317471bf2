/*
 * A dialog in which the operator names a file for a master card image and may limit the copy to a
 * block range. The owner calls PrepareImageDialog with the card's block count, runs the dialog,
 * and after kMrOk reads GetImageRange and ImageFileName. Start runs CheckImageRequest, which
 * validates the range with CheckImageRange, expands the path, asks before overwriting or when free
 * space looks short, and creates the file to prove it can be written. The unit combo and the
 * focus-out filter keep the offset and size texts in the selected unit, and SizeUnit_ tracks the
 * unit those texts are written in.
 */
#include "tmasterimageprep.h"

#include "dialogsupport.h"
#include "kdrconvert.h"
#include "zfile.h"
#include "zformat.h"
#include "zucontext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <sys/stat.h>

namespace
{

constexpr const char* kUnits[] = {"Block (512 bytes)", "Byte", "kByte", "MByte", "GByte"};
constexpr char kImageFilter[] = "Image files (*.img)";
constexpr char kImageSuffix[] = "img";

// Offsets take digits and '.'; the size edit also takes '*', the legend's maximum size.
bool IsOffsetChar(QChar c)
{
    return IsDecimalDigit(c) || c == u'.';
}

bool IsSizeChar(QChar c)
{
    return IsOffsetChar(c) || c == u'*';
}

} // namespace

TImageRange CheckImageRange(const zString& startText, const zString& sizeText, u32 unit,
                            u64 cardBlocks)
{
    TImageRange r{false, 0, 0, zString()};
    // A card that reports no blocks has no last block to offer.
    if (cardBlocks == 0) {
        r.message = "Cannot save 0 blocks, the master card reports a size of 0 blocks";
        return r;
    }
    r.start = TextToLbn(startText, unit);
    // Without the zero check above, cardBlocks - 1 would wrap and accept any offset. Example: a
    // 1000-block card accepts offsets 0 through 999.
    if (r.start > cardBlocks - 1) {
        zSprintf(r.message, "Too large offset, please use LBN offset below or equal to %qu",
                 cardBlocks - 1);
        return r;
    }
    const u64 room = cardBlocks - r.start;
    r.size = TextToLbn(sizeText, unit);
    // A size that converts to KDR_LBN_ALL means the rest of the card: offset 100 on a 1000-block
    // card gives size 900.
    if (r.size == KDR_LBN_ALL)
        r.size = room;
    if (r.size > room) {
        zSprintf(r.message,
                 "Too large size, for this offset please use LBN size below or equal to %qu or "
                 "'*' for max",
                 room);
        return r;
    }
    // Checked after the substitution. A substituted maximum never fails here, since room is at
    // least 1.
    if (r.size == 0) {
        r.message = "Cannot save 0 blocks, please enter positive integer";
        return r;
    }
    r.ok = true;
    return r;
}

zString FreeSpaceQuestion(u64 imageBlocks, u64 freeBytes)
{
    u64 imageBytes = 0;
    // A product beyond 64 bits becomes KDR_LBN_ALL, so an impossible size still triggers the
    // question rather than wrapping to a small number.
    if (__builtin_mul_overflow(imageBlocks, u64{KDR_BLOCK_BYTES}, &imageBytes))
        imageBytes = KDR_LBN_ALL;
    zString question;
    // An empty result means the image fits and the caller asks nothing. Sizes are shown in whole
    // KB, e.g. 10240 free bytes as 10 KB.
    if (imageBytes > freeBytes)
        zSprintf(question,
                 "Free space on the target drive is too small (%qu KB) for the image (%qu KB). "
                 "Do you wish to continue?",
                 freeBytes / 1024, imageBytes / 1024);
    return question;
}

zString ImageFolder(const zString& path)
{
    // Examples: "/a/b.img" gives "/a", "/b.img" gives "/", and a bare "b.img" gives "." because
    // BackCh returns 0xFFFFFFFF when no slash is found.
    const u32 slash = path.BackCh('/');
    if (slash == 0xFFFFFFFFu)
        return zString(".");
    if (slash == 0)
        return zString("/");
    return path.Copy(0, slash);
}

TMasterImagePrep::TMasterImagePrep(QWidget* parent) : QDialog(parent)
{
    setObjectName("MasterImagePrep");
    setWindowTitle("Master Image File Selection");

    auto* label1 = new QLabel("Image File Name:", this);
    label1->setObjectName("Label1");
    edit1_ = new QLineEdit(this);
    edit1_->setObjectName("Edit1");
    edit1_->setMinimumWidth(360);
    label1->setBuddy(edit1_);
    auto* browse = new QPushButton("&Browse", this);
    browse->setObjectName("Button2");
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &TMasterImagePrep::Button2Click);

    auto* group = new QGroupBox(" Custom Size Control ", this);
    group->setObjectName("GroupBox1");
    checkBox1_ = new QCheckBox("Enable Custom Size", group);
    checkBox1_->setObjectName("CheckBox1");
    connect(checkBox1_, &QCheckBox::clicked, this, &TMasterImagePrep::CheckBox1Click);
    auto* label30 = new QLabel("Units", group);
    label30->setObjectName("Label30");
    comboBox7_ = new QComboBox(group);
    comboBox7_->setObjectName("ComboBox7");
    for (const char* unit : kUnits)
        comboBox7_->addItem(unit);
    label30->setBuddy(comboBox7_);
    // The operator's choice only; the program's own selections set SizeUnit.
    connect(comboBox7_, &QComboBox::activated, this, &TMasterImagePrep::ComboBox7Change);
    auto* label28 = new QLabel("Starting Offset", group);
    label28->setObjectName("Label28");
    edit327_ = new QLineEdit(group);
    edit327_->setObjectName("Edit327");
    label28->setBuddy(edit327_);
    InstallEditFilter(edit327_, IsOffsetChar, 0, false);
    edit327_->installEventFilter(this);
    auto* label29 = new QLabel("Size", group);
    label29->setObjectName("Label29");
    edit328_ = new QLineEdit(group);
    edit328_->setObjectName("Edit328");
    label29->setBuddy(edit328_);
    InstallEditFilter(edit328_, IsSizeChar, 0, false);
    edit328_->installEventFilter(this);
    auto* label31 = new QLabel("Legend:    * - Max. Size", group);
    label31->setObjectName("Label31");

    auto* grid = new QGridLayout(group);
    grid->addWidget(checkBox1_, 0, 0, 1, 2);
    grid->addWidget(label30, 1, 0);
    grid->addWidget(comboBox7_, 1, 1);
    grid->addWidget(label28, 2, 0);
    grid->addWidget(edit327_, 2, 1);
    grid->addWidget(label29, 3, 0);
    grid->addWidget(edit328_, 3, 1);
    grid->addWidget(label31, 4, 0, 1, 2);

    auto* start = new QPushButton("&Start Copying", this);
    start->setObjectName("Button1");
    start->setDefault(true);
    connect(start, &QPushButton::clicked, this, &TMasterImagePrep::Button1Click);
    auto* cancel = new QPushButton("&Cancel", this);
    cancel->setObjectName("Button3");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { done(kMrCancel); });

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(label1);
    nameRow->addWidget(edit1_, 1);
    nameRow->addWidget(browse);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(start);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(group);
    layout->addLayout(buttons);

    // Starts with a card of 0 blocks, which CheckImageRange refuses, until the owner supplies the
    // real count.
    PrepareImageDialog(0);
}

void TMasterImagePrep::reject()
{
    // Closing by Escape or the title bar returns kMrCancel, the same code as the Cancel button.
    done(kMrCancel);
}

void TMasterImagePrep::PrepareImageDialog(u64 cardBlocks)
{
    CardBlocks_ = cardBlocks;
    // The default range is the whole card from block 0, matching the "0" and "*" texts put into
    // the edits.
    ImageSizeBlocks_ = cardBlocks;
    ImageStartLbn_ = 0;
    edit327_->setText("0");
    edit328_->setText("*");
    comboBox7_->setCurrentIndex(0);
    SizeUnit_ = 0;
    checkBox1_->setChecked(false);
    DisableControl(comboBox7_);
    DisableEdit(edit327_);
    DisableEdit(edit328_);
}

void TMasterImagePrep::GetImageRange(u64& start, u64& size) const
{
    start = ImageStartLbn_;
    size = ImageSizeBlocks_;
}

zString TMasterImagePrep::ImageFileName() const
{
    return ZText(edit1_->text());
}

bool TMasterImagePrep::ImageFileExists(const zString& path)
{
    struct stat s;
    return lstat(path.GetPtr(), &s) == 0;
}

u32 TMasterImagePrep::Refuse(const zString& message)
{
    // Returns 0 so that each check step can return Refuse(...) directly.
    services.showMessage(message);
    ImageCheckOk_ = 0;
    return ImageCheckOk_;
}

u32 TMasterImagePrep::CheckImageRequest(const zString& fileName)
{
    ImageCheckOk_ = 0;
    const TImageRange range =
        CheckImageRange(ZText(edit327_->text()), ZText(edit328_->text()), SizeUnit_, CardBlocks_);
    if (!range.ok)
        return Refuse(range.message);
    // The range is stored before the file checks, so a later refusal still leaves it set.
    ImageStartLbn_ = range.start;
    ImageSizeBlocks_ = range.size;

    if (fileName.GetLen() == 0)
        return Refuse("Empty name specified, please enter valid file name");
    zString path;
    zString error;
    FExpand(path, fileName, &error);
    if (error.GetLen() != 0)
        return Refuse(error);

    // Declining here returns 0 without a message and leaves the dialog open.
    if (ImageFileExists(path) && services.askYesNo("The requested file already exists: \"" + path +
                                                   "\". Overwrite it?") != kIdYes)
        return ImageCheckOk_;

    const std::optional<u64> freeBytes = services.freeBytes(ImageFolder(path));
    if (!freeBytes)
        return Refuse("Cannot obtain free space for the target disk");
    const zString question = FreeSpaceQuestion(ImageSizeBlocks_, *freeBytes);
    if (question.GetLen() != 0 && services.askYesNo(question) != kIdYes)
        return ImageCheckOk_;

    // The file is created and closed at once to prove that the path can be written before the copy
    // starts.
    auto file = std::make_unique<zFile>(path, zfCreate | zfNoFatal | zfWrite);
    if (!file->IsOpen())
        return Refuse("Unable to open image file \"" + path + "\" -- " + file->errorText);
    file->Close(1);
    if (file->lastError != 0)
        return Refuse("Unable to open image file \"" + path + "\" -- " + file->errorText);

    // The expanded path goes back into the edit, so ImageFileName returns it after kMrOk.
    edit1_->setText(QText(path));
    ImageCheckOk_ = 1;
    return ImageCheckOk_;
}

void TMasterImagePrep::Button1Click()
{
    if (CheckImageRequest(ZText(edit1_->text())) == 1)
        done(kMrOk);
}

void TMasterImagePrep::Button2Click()
{
    const QString name = services.saveFileName(this, kImageFilter, kImageSuffix);
    if (!name.isEmpty())
        edit1_->setText(name);
}

void TMasterImagePrep::CheckBox1Click()
{
    if (checkBox1_->isChecked()) {
        EnableControl(comboBox7_);
        EnableEdit(edit327_);
        EnableEdit(edit328_);
        return;
    }
    // Unchecking restores the full-card defaults, so the disabled fields keep no custom range.
    edit327_->setText("0");
    edit328_->setText("*");
    comboBox7_->setCurrentIndex(0);
    SizeUnit_ = 0;
    DisableControl(comboBox7_);
    DisableEdit(edit327_);
    DisableEdit(edit328_);
}

void TMasterImagePrep::ComboBox7Change(int index)
{
    if (index < 0)
        return;
    const u32 unit = static_cast<u32>(index);
    // Each text is read in the old unit SizeUnit_ and rewritten in the new one, so the amount
    // stays the same. SizeUnit_ changes only after both edits have been converted.
    for (QLineEdit* edit : {edit327_, edit328_})
        edit->setText(QText(BlocksText(TextToLbn(ZText(edit->text()), SizeUnit_), unit)));
    SizeUnit_ = unit;
}

void TMasterImagePrep::NumExitBlock(QLineEdit* edit)
{
    // A negative index, meaning nothing is selected, is treated as unit 0.
    const u32 unit = static_cast<u32>(std::max(comboBox7_->currentIndex(), 0));
    edit->setText(QText(BlocksText(TextToLbn(ZText(edit->text()), unit), unit)));
}

zString TMasterImagePrep::BlocksText(u64 blocks, u32 unit)
{
    bool overflow = false;
    zString text = LbnToText(blocks, unit, &overflow);
    // The overflow warning is shown, but the text is still returned and used.
    if (overflow)
        services.showMessage(kLbnOverflowMessage);
    return text;
}

bool TMasterImagePrep::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && (watched == edit327_ || watched == edit328_))
        NumExitBlock(static_cast<QLineEdit*>(watched));
    // The event is not consumed, so the edits still lose focus normally.
    return QDialog::eventFilter(watched, event);
}
