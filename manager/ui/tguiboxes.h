// The manager's message boxes, one road for all of them: the window's
// ShowMessageBox and AskYesNo, the worker threads' boxes (the bridge's
// message-box seam), the library's report boxes and the dialogs' messages
// all open a box through the GUI host (TGuiHost::MessageBox), from any
// thread; the caller waits for the operator's answer while the rest of the
// program goes on. A test answers them all through the host's answerer.
#pragma once

#include "tdialogservices.h"
#include "tmessageboxseam.h"

class TGuiBoxes final : public TMessageBoxSeam
{
public:
    // An exclamation box with OK, captioned with the program's title.
    void ShowMessageBox(const zString& text) override { Show(text); }
    // The same with Yes and No; kIdYes or kIdNo (No when no box could be
    // shown at all).
    int AskYesNo(const zString& text) override { return Ask(text); }

    static void Show(const zString& text);
    static int Ask(const zString& text);

    // Routes the bridge's boxes and the library's report boxes here; until
    // Uninstall, which restores their defaults (a warning report, standard
    // error).
    static void Install();
    static void Uninstall();

    // The dialogs' services with their messages and questions on this road.
    static TDialogServices DialogServices();
};
