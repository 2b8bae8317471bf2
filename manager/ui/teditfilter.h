// The typing filter of one settings edit. It acts only on what the operator
// types or pastes (never on text the program sets): characters the field does
// not take are removed first, then the text is cut to the field's length, so
// a paste loses its wrong characters before it is cut. It also turns typed
// letters into capitals, swallows "." in the IP octet edits, and runs the
// field's exit check when the focus moves to another control of the window.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLineEdit;
class QWidget;

// The characters a field keeps.
enum class TCharFilter {
    HexDigits,  // "0"-"9", "A"-"F"
    Digits,     // "0"-"9"
    SizeNumber, // digits and "."
    SizeOrMax,  // digits, "." and "*" (all ones)
};

class TEditFilter : public QObject
{
public:
    struct TRule {
        TCharFilter keep = TCharFilter::Digits;
        int maxLength = 0;             // 0: any length
        bool upCase = false;           // typed letters become capitals
        bool swallowDot = false;       // a typed "." is dropped...
        QWidget* dotMovesTo = nullptr; // ...and moves the focus here when set
    };

    // onEdited runs after the operator's change has been filtered, onExit when
    // the focus leaves the edit for another control; either may be empty. The
    // filter is the edit's child and lives as long as it.
    TEditFilter(QLineEdit* edit, const TRule& rule, std::function<void()> onEdited,
                std::function<void()> onExit);

    // The text without the characters keep rejects, cut to maxLength. Each
    // removal moves caret one place left; the cut leaves it where it was.
    // Stops filtering and exit checks, for a window that is being destroyed.
    void Disarm();

    static QString Filtered(const QString& text, TCharFilter keep, int maxLength, int& caret);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnTextEdited();

    QLineEdit* edit_;
    TRule rule_;
    std::function<void()> onEdited_;
    std::function<void()> onExit_;
};
