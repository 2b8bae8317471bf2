// How the main window asks the operator: the application passes the real
// message boxes, a test passes a recorder that answers at once. Both calls
// return only when the operator has closed the box.
#pragma once

class zString;

class TMessageBoxSeam
{
public:
    // The platform's button identifiers that AskYesNo returns.
    static constexpr int kIdYes = 6;
    static constexpr int kIdNo = 7;

    virtual ~TMessageBoxSeam() = default;
    // An exclamation box with an OK button.
    virtual void ShowMessageBox(const zString& text) = 0;
    // The same with Yes and No; kIdYes or kIdNo.
    virtual int AskYesNo(const zString& text) = 0;
};
