// A message box that does not stop the program: one is made for every
// message, several may be open at once, and each frees itself when closed.
// Its OK button is its first child window, so that pressing the first child
// of a box whose caption begins with the unit's prefix dismisses it.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TMsgBox : public QDialog
{
    Q_OBJECT

public:
    explicit TMsgBox(QWidget* owner);

    // The text is shown as it is, never as markup.
    void SetMessage(const QString& text, const QString& caption);
    QPushButton* OkButton() const { return button1_; }

private:
    QPushButton* button1_;
    QPlainTextEdit* msgMemo_;
};

// A new box owned by owner with the caption and the text, shown at once.
TMsgBox* ShowMsgBox(QWidget* owner, const char* text, const char* caption);
