/*
 * Attaches to a line edit as its child. The event filter acts on key presses before the edit sees
 * them (swallowing the dot with an optional jump of focus, turning letters into capitals) and on
 * focus loss (the exit callback). The textEdited connection strips the characters the rule does
 * not keep, cuts the text to its length and then calls the edited callback. Disarm removes both
 * links and drops the callbacks.
 */
#include "teditfilter.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace
{

// ASCII only, with upper-case hex letters; a value outside the four cases keeps nothing.
bool Keeps(TCharFilter keep, QChar c)
{
    const char16_t u = c.unicode();
    const bool digit = u >= '0' && u <= '9';
    switch (keep) {
    case TCharFilter::HexDigits:
        return digit || (u >= 'A' && u <= 'F');
    case TCharFilter::Digits:
        return digit;
    case TCharFilter::SizeNumber:
        return digit || u == '.';
    case TCharFilter::SizeOrMax:
        return digit || u == '.' || u == '*';
    }
    return false;
}

// A focus change inside the window; the window losing the focus (another
// window, a menu, a pop-up) is no exit from the field.
bool IsFieldExit(Qt::FocusReason reason)
{
    // Tab, Backtab, mouse, shortcut and other reasons count as leaving the field.
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
           reason != Qt::MenuBarFocusReason;
}

} // namespace

TEditFilter::TEditFilter(QLineEdit* edit, const TRule& rule, std::function<void()> onEdited,
                         std::function<void()> onExit)
    : QObject(edit), edit_(edit), rule_(rule), onEdited_(std::move(onEdited)),
      onExit_(std::move(onExit))
{
    edit->installEventFilter(this);
    // textEdited comes only from the operator's typing and pasting.
    connect(edit, &QLineEdit::textEdited, this, [this] { OnTextEdited(); });
}

void TEditFilter::Disarm()
{
    edit_->removeEventFilter(this);
    disconnect(edit_, nullptr, this, nullptr);
    onEdited_ = nullptr;
    onExit_ = nullptr;
}

// The caret drops by one for each removed character while it is above 0, wherever that character
// sat: "1x2y" with caret 4 gives "12" and caret 2.
QString TEditFilter::Filtered(const QString& text, TCharFilter keep, int maxLength, int& caret)
{
    QString result = text;
    for (;;) {
        qsizetype bad = 0;
        while (bad < result.size() && Keeps(keep, result[bad]))
            ++bad;
        if (bad == result.size())
            break;
        result.remove(bad, 1);
        if (caret > 0)
            --caret;
    }
    if (maxLength > 0 && result.size() > maxLength)
        result.truncate(maxLength);
    return result;
}

void TEditFilter::OnTextEdited()
{
    int caret = edit_->cursorPosition();
    const QString filtered = Filtered(edit_->text(), rule_.keep, rule_.maxLength, caret);
    // The text and caret are written back only on a change, but onEdited runs after every edit.
    if (filtered != edit_->text()) {
        edit_->setText(filtered);
        edit_->setCursorPosition(caret);
    }
    if (onEdited_)
        onEdited_();
}

bool TEditFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_)
        return false;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Keys without text, or with several characters, pass on to the edit.
        if (text.size() != 1)
            return false;
        const char16_t c = text[0].unicode();
        // The dot is swallowed even when no field is named to move to.
        if (rule_.swallowDot && c == '.') {
            if (rule_.dotMovesTo)
                rule_.dotMovesTo->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (rule_.upCase && c >= 'a' && c <= 'z') {
            // The edit takes the capital as if it had been typed.
            QKeyEvent upper(QEvent::KeyPress, key->key(), key->modifiers(), text.toUpper(),
                            key->isAutoRepeat(), static_cast<quint16>(key->count()));
            // The new event passes through this filter again; its capital is no longer in a..z, so
            // it reaches the edit.
            QApplication::sendEvent(edit_, &upper);
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // FocusOut still returns false, so the edit handles its own focus loss.
        if (onExit_ && IsFieldExit(static_cast<QFocusEvent*>(event)->reason()))
            onExit_();
    }
    return false;
}
