// One message box as the manager asks for it: caption, text, icon, buttons,
// and the answer codes its callers test (the Windows numbers). The text is
// always plain text: what comes from the unit or a file is never read as
// markup.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

enum class TBoxIcon { None, Information, Exclamation, Stop, Question };
enum class TBoxButtons { Ok, YesNo };

// Answers; kIdNone when no box could be shown at all.
constexpr int kIdNone = 0;
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

class TMessageBox
{
public:
    QString caption;
    QString text;
    TBoxIcon icon = TBoxIcon::Exclamation;
    TBoxButtons buttons = TBoxButtons::Ok;

    // The answer of a box closed without a button (Esc, the window's close
    // button, or the box destroyed with its owner): OK, or No.
    int DefaultAnswer() const { return buttons == TBoxButtons::YesNo ? kIdNo : kIdOk; }
    // A new box for this request: application modal, deleted when closed,
    // not shown yet.
    QMessageBox* Create(QWidget* parent) const;
    // The answer of a box made by Create that finished with code.
    int Answer(int finishedCode) const;
};
