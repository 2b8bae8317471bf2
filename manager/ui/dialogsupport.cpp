/*
 * Holds the helpers the dialogs share: stored colour codes turned into QColor, a typing filter for
 * line edits and a ready-made read-only text dialog. InstallEditFilter ties the pieces together,
 * with an optional event filter that capitalises typed letters and a textEdited handler that runs
 * FilterEditText over each change and writes the result back.
 */
#include "dialogsupport.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// Typed letters become capitals before the edit sees them; the insert counts
// as the operator's change, so the filter still runs after it.
class TUpperCaseTyping : public QObject
{
public:
    // Parented to the edit, so the filter is deleted together with it.
    explicit TUpperCaseTyping(QLineEdit* edit) : QObject(edit), edit_(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == edit_ && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            const QString upper = text.toUpper();
            // Keys with no text, or whose text has no upper-case form (digits, capitals,
            // punctuation), go on to the edit unchanged; a read-only edit gets the key as usual.
            if (!text.isEmpty() && upper != text && !edit_->isReadOnly()) {
                edit_->insert(upper);
                return true;
            }
        }
        return false;
    }

private:
    QLineEdit* edit_;
};

} // namespace

QColor TextColorFromCode(u32 code, const QWidget* widget)
{
    if (code & 0x80000000u) {
        // The style's colour, not what the widget shows now. Only the
        // window-text entry is ever handed over; the others read as it.
        const QPalette p = widget ? QApplication::palette(widget) : QApplication::palette();
        return p.color(QPalette::Active, QPalette::Text);
    }
    // Example: kClRed 0x000000FF takes its low byte as red, giving (255, 0, 0); 0x00FF0000 would
    // give blue.
    return QColor(code & 0xFF, (code >> 8) & 0xFF, (code >> 16) & 0xFF);
}

// Scans from the start after each removal, so every disallowed character goes, one per pass.
TFilteredText FilterEditText(const QString& text, int caret, bool (*allowed)(QChar), int limit)
{
    TFilteredText r{text, caret};
    for (;;) {
        qsizetype bad = -1;
        for (qsizetype i = 0; i < r.text.size(); ++i)
            if (!allowed(r.text[i])) {
                bad = i;
                break;
            }
        if (bad < 0)
            break;
        r.text.remove(bad, 1);
        // The caret is set from the operator's position each time, not lowered once per removal:
        // two removed characters with caret 5 still give 4.
        r.caret = caret - 1;
    }
    if (limit > 0 && r.text.size() > limit)
        r.text.truncate(limit);
    // Clamping covers both the cut text and a caret of -1 from a removal at position 0.
    r.caret = std::clamp(r.caret, 0, static_cast<int>(r.text.size()));
    return r;
}

void InstallEditFilter(QLineEdit* edit, bool (*allowed)(QChar), int limit, bool upperCaseTyped)
{
    if (upperCaseTyped)
        edit->installEventFilter(new TUpperCaseTyping(edit));
    // textEdited fires for the operator's changes only, never for setText.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, allowed, limit](const QString& t) {
        // The caret is read after the change, so it is where the operator's typing or paste left
        // it.
        const TFilteredText f = FilterEditText(t, edit->cursorPosition(), allowed, limit);
        if (f.text != t) {
            edit->setText(f.text);
            // setText clears the modified flag, so it is raised again to keep the change counted
            // as the operator's.
            edit->setModified(true);
        }
        // Runs even when nothing was removed, and restores the caret after setText has moved it to
        // the end.
        edit->setCursorPosition(f.caret);
    });
}

bool IsDecimalDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsHexDigit(QChar c)
{
    // Only capitals A to F count, which suits the upper-case typing filter; 'a' is refused.
    return IsDecimalDigit(c) || (c >= u'A' && c <= u'F');
}

void BuildTextDialog(QDialog* dialog, const char* caption, std::initializer_list<const char*> lines)
{
    dialog->setWindowTitle(caption);
    QStringList text;
    for (const char* line : lines)
        text << QString::fromLatin1(line);
    auto* memo = new QPlainTextEdit(dialog);
    memo->setObjectName("Memo1");
    memo->setReadOnly(true);
    memo->setPlainText(text.join(u'\n'));
    memo->setMinimumSize(520, 160);
    auto* ok = new QPushButton("OK", dialog);
    ok->setObjectName("Button1");
    ok->setDefault(true);
    // The button ends the dialog with kMrOk; other ways of closing keep the dialog's default
    // handling.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(kMrOk); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(memo, 1);
    layout->addLayout(buttons);
}
