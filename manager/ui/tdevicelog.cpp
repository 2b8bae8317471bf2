/*
 * Sends every unit line to the memo and, while its box is checked, to a file that is opened at the
 * first such line and stays open until Close. The memo is trimmed from the front before it grows
 * past its limit.
 */
#include "tdevicelog.h"

#include "kdrglobals.h"
#include "qtext.h"
#include "zfile.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace
{

constexpr u32 kCreateMode = zfCreate | zfNoFatal | zfCreatePath | zfWrite;
constexpr u32 kAppendMode = zfOpenOrCreate | zfNoFatal | zfCreatePath | zfAppend | zfWrite;

} // namespace

TDeviceLog::TDeviceLog(QPlainTextEdit* memo, QCheckBox* writeFile, QCheckBox* eraseAtStart)
    : memo_(memo), writeFile_(writeFile), eraseAtStart_(eraseAtStart)
{
    memo_->installEventFilter(this);
}

TDeviceLog::~TDeviceLog()
{
    Close();
}

void TDeviceLog::WriteLine(const zString& line)
{
    // A failed open leaves FileOpen false, so a new open is tried at the next line.
    if (writeFile_->isChecked() && !FileOpen()) {
        const zString path = LinkLogFolder() + "/" + kFileName;
        // The erase box is read only when the file opens: create mode for a fresh file, append
        // mode otherwise; changing it later has no effect before Close.
        file_ =
            std::make_unique<zFile>(path, eraseAtStart_->isChecked() ? kCreateMode : kAppendMode);
    }
    if (FileOpen())
        file_->WriteLn(line);
    WriteDeviceLog(line);
}

int TDeviceLog::MemoLength() const
{
    // characterCount includes the closing paragraph separator, hence one less.
    return memo_->document()->characterCount() - 1;
}

void TDeviceLog::WriteDeviceLog(const zString& text)
{
    const QString added = QText(text);
    QScrollBar* bar = memo_->verticalScrollBar();
    // The view follows new text only when it was already scrolled to the bottom.
    const bool following = bar->value() == bar->maximum();

    QTextCursor edit(memo_->document());
    // Example: 39990 characters plus a 20-character line reach 40000, so positions 0 to 10000 are
    // selected from the cursor's start and removed.
    if (MemoLength() + added.size() >= kMemoLimit) {
        edit.setPosition(kMemoTrim, QTextCursor::KeepAnchor);
        edit.removeSelectedText();
    }
    edit.movePosition(QTextCursor::End);
    // A line break goes before each line except the first, so the memo never starts with an empty
    // line.
    if (!memo_->document()->isEmpty())
        edit.insertBlock();
    edit.insertText(added);

    if (following)
        bar->setValue(bar->maximum());
}

bool TDeviceLog::FileOpen() const
{
    return file_ && file_->IsOpen();
}

void TDeviceLog::Flush()
{
    if (FileOpen())
        file_->Flush();
}

void TDeviceLog::Close()
{
    if (FileOpen())
        file_->Close(0);
    // The file object is dropped even if it never opened, so the next checked line opens afresh.
    file_.reset();
}

bool TDeviceLog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == memo_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::ControlModifier) {
            switch (key->key()) {
            case Qt::Key_A:
                memo_->selectAll();
                return true;
            case Qt::Key_C:
            case Qt::Key_Insert:
                memo_->copy();
                return true;
            default:
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
