/*
 * Builds the dialog that explains wait-states to the operator as a titled block of text lines, and
 * ends it with the program's cancel code when it is dismissed.
 */
#include "twaitstatemsg.h"

#include "dialogsupport.h"

TWaitStateMsg::TWaitStateMsg(QWidget* parent) : QDialog(parent)
{
    setObjectName("WaitStateMsg");
    BuildTextDialog(this, "What are Waitstates",
                    {"Some Flash cards can work faster than their official speed ratings.",
                     "Changing wait-states to faster values (-1, -2) can make your card ",
                     "perform faster but can also cause a read/write errors. ",
                     "Use these parameters at your own risk. ",
                     "Return it to Normal (0) if errors are observed.", "",
                     "Note that you have to enable verification to see if there are ",
                     "any errors during write operation."});
}

// Escape or the close button comes here. The dialog ends with kMrCancel rather than QDialog's own
// Rejected, so callers compare against the program's result codes.
void TWaitStateMsg::reject()
{
    done(kMrCancel);
}
