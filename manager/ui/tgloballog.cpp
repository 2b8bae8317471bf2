#include "tgloballog.h"

#include "kdrglobals.h"
#include "qtext.h"
#include "zfile.h"
#include "zformat.h"
#include "ztext.h"

#include <QCheckBox>
#include <QColor>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace
{

// zfCreate | zfNoFatal | zfCreatePath | zfWrite, and the appending form.
constexpr u32 kCreateMode = zfCreate | zfNoFatal | zfCreatePath | zfWrite;
constexpr u32 kAppendMode = zfOpenOrCreate | zfNoFatal | zfCreatePath | zfAppend | zfWrite;

// The character of the test result that tells a failure.
constexpr u32 kTestResultIndex = 42;

QColor FromColourWord(u32 bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

int LineCount(const QTextDocument* doc)
{
    return doc->isEmpty() ? 0 : doc->blockCount();
}

// The position after the last character.
int EndPosition(const QTextDocument* doc)
{
    return doc->characterCount() - 1;
}

} // namespace

TGlobalLog::TGlobalLog(QTextEdit* view, QCheckBox* writeFile, QCheckBox* eraseAtStart)
    : view_(view), writeFile_(writeFile), eraseAtStart_(eraseAtStart)
{
}

TGlobalLog::~TGlobalLog()
{
    Close();
}

u32 TGlobalLog::LineColour(const zString& text)
{
    const u32 n = text.GetLen();
    const char* t = text.GetPtr();
    if (n >= 1 && t[0] == '!') {
        if (n >= 2 && t[1] == 'E')
            return kRed;
        if (n >= 2 && t[1] == 'W')
            return kPurple;
        return kBlack;
    }
    if (n >= 1 && t[0] == 'I')
        return kBlue;
    // A test line shorter than its result field has no result to show.
    if (n >= 1 && t[0] == 'T')
        return n > kTestResultIndex && t[kTestResultIndex] == 'E' ? kRed : kBlack;
    return kBlack;
}

zString TGlobalLog::Line(const zString& now, u32 deviceIndex, const zString& text)
{
    zString line;
    zSprintf(line, "%s KDR%u: %s", now, deviceIndex + 1, text);
    if (line.GetLen() > kLineLimit)
        line = line.Copy(0, kLineLimit);
    return line;
}

void TGlobalLog::WriteGlobalLog(u32 deviceIndex, const zString& text)
{
    if (writeFile_->isChecked() && !FileOpen())
        OpenFile();
    zString now;
    const zString line = Line(zNowStr(now, 0, 0), deviceIndex, text);
    if (FileOpen())
        file_->WriteLn(line);
    AddToView(line, LineColour(text));
}

void TGlobalLog::OpenFile()
{
    const zString path = LinkLogFolder() + "/" + kFileName;
    file_ = std::make_unique<zFile>(path, eraseAtStart_->isChecked() ? kCreateMode : kAppendMode);
}

bool TGlobalLog::FileOpen() const
{
    return file_ && file_->IsOpen();
}

void TGlobalLog::Flush()
{
    if (FileOpen())
        file_->Flush();
}

void TGlobalLog::Close()
{
    if (FileOpen())
        file_->Close(0);
    file_.reset();
}

void TGlobalLog::AddToView(const zString& line, u32 colour)
{
    QTextDocument* doc = view_->document();
    // The operator's caret follows the newest line only when it stood at the
    // end; elsewhere (reading or selecting older lines) the document's own
    // cursor tracking keeps it on the same text while lines come and go.
    const QTextCursor caret = view_->textCursor();
    const bool atEnd = !caret.hasSelection() && caret.position() == EndPosition(doc);

    QTextCursor edit(doc);
    if (LineCount(doc) > kMaxLines) {
        edit.setPosition(doc->firstBlock().next().position(), QTextCursor::KeepAnchor);
        edit.removeSelectedText();
    }
    edit.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(FromColourWord(colour));
    if (!doc->isEmpty())
        edit.insertBlock(QTextBlockFormat(), format);
    // Plain text with a format: a unit's text is never read as markup.
    edit.insertText(QText(line), format);

    if (atEnd) {
        QTextCursor end = view_->textCursor();
        end.movePosition(QTextCursor::End);
        view_->setTextCursor(end);
    }
    view_->ensureCursorVisible();
}
