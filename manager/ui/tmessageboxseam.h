// How the main window asks the operator: the application passes the real
// message boxes, a test passes a recorder that answers at once. Both calls
// return only when the operator has closed the box.
#pragma once

#include "tmessagebox.h"

class zString;

class TMessageBoxSeam
{
public:
    virtual ~TMessageBoxSeam() = default;
    // An exclamation box with an OK button.
    virtual void ShowMessageBox(const zString& text) = 0;
    // The same with Yes and No; kIdYes or kIdNo (tmessagebox.h).
    virtual int AskYesNo(const zString& text) = 0;
};
