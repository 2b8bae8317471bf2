// The progress of a unit's identification. The session's glue opens it with
// its lines reset, sets the lines and the bar, and closes it; the operator
// cannot close it (no close button, Esc and the window manager's close are
// refused).
#pragma once

#include "zstring.h"

#include <QDialog>

class QLineEdit;
class QProgressBar;

class TDevInterrogate : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kLineCount = 3;

    explicit TDevInterrogate(QWidget* parent = nullptr);

    // Every line "N/A" and the bar at 0, before the dialog is opened.
    void ResetLines();
    // Line 0 the interface, 1 the request, 2 the unit's state; any other
    // index changes nothing.
    void SetLine(int index, const zString& text);
    zString Line(int index) const;
    // Interface cards detected, in percent (0..100).
    void SetProgress(int percent);
    // Ends the modal showing with OK; sets the result also when not shown.
    void CloseByProgram();

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    QLineEdit* lines_[kLineCount];
    QProgressBar* progressBar_;
};
