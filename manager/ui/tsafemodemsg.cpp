/*
 * Shows a fixed explanation of the safe mode, built by BuildTextDialog.
 */
#include "tsafemodemsg.h"

#include "dialogsupport.h"

TSafeModeMsg::TSafeModeMsg(QWidget* parent) : QDialog(parent)
{
    setObjectName("SafeModeMsg");
    BuildTextDialog(this, "What is Safe Mode",
                    {"Safe mode is the type of operation designed for flash cards/drives ",
                     "that do not support operation with blocks of data smaller than 256 sectors.",
                     "", "Use this mode if flash card shows Babble Errors in the log."});
}

// Esc and the close button end the dialog with kMrCancel instead of QDialog's own rejected code.
void TSafeModeMsg::reject()
{
    done(kMrCancel);
}
