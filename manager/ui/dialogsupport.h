// What the dialogs share: their result codes, the texts between zString and
// Qt, the greying of edits and lists, the colours the session hands over and
// the typing filter of the operator's edits.
#pragma once

#include "controlenable.h"
#include "qtext.h"
#include "tmessagebox.h"
#include "zstring.h"
#include "zutypes.h"

#include <QColor>
#include <QString>

#include <initializer_list>

class QDialog;
class QLineEdit;
class QWidget;

// Modal results: what exec() returns.
constexpr int kMrNone = 0;
constexpr int kMrOk = 1;
constexpr int kMrCancel = 2;

// Colours as the session stores them: a system colour has the top bit set and
// its index below; any other value is 0x00BBGGRR.
constexpr u32 kClWindowText = 0x80000008;
constexpr u32 kClRed = 0x000000FF;
QColor TextColorFromCode(u32 code, const QWidget* widget);

// The text after the operator's change and where the caret goes. The first
// character that is not allowed is removed and the caret put one place left
// of where the operator had it, until none is left; then the text is cut to
// limit (0: no limit) with the caret kept inside it.
struct TFilteredText {
    QString text;
    int caret;
};
TFilteredText FilterEditText(const QString& text, int caret, bool (*allowed)(QChar), int limit);

// Runs FilterEditText on every change the operator makes (typing, pasting,
// deleting); text the program sets passes unfiltered. upperCaseTyped turns
// typed letters into capitals before they reach the edit.
void InstallEditFilter(QLineEdit* edit, bool (*allowed)(QChar), int limit, bool upperCaseTyped);

bool IsDecimalDigit(QChar c);
bool IsHexDigit(QChar c);

// A help text: the read-only memo Memo1 with the lines and the button
// Button1 "OK" (modal result 1).
void BuildTextDialog(QDialog* dialog, const char* caption,
                     std::initializer_list<const char*> lines);
