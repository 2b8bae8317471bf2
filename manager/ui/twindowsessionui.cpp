/*
 * Runs each session request that needs the window on the GUI thread through InGui. Results are
 * copied out of the lambda only after Synchronize returns, so the caller's outputs stay as they
 * were when a dialog is cancelled or the call does not run. The interface and unit dialogs run
 * modally inside that call, and the unit combo box is filled from the session's lines. The
 * interrogation dialog is opened by a posted message and tracked in an atomic flag that both
 * threads read and write. The unit's error boxes are dismissed by queued clicks on their OK
 * buttons.
 */
#include "twindowsessionui.h"

#include "qtext.h"
#include "tdevinterrogate.h"
#include "tguiboxes.h"
#include "tguihost.h"
#include "tinterfaceselect.h"
#include "tkdrforms.h"
#include "tmain.h"
#include "tmsgbox.h"
#include "tselection.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

namespace
{

// The caption prefix of the unit's error boxes.
constexpr char kUnitBoxPrefix[] = "KDR1";

} // namespace

TWindowSessionUi::TWindowSessionUi(TMain& main, TKdrForms& forms, TGuiCmdPoster& poster)
    : main_(main), forms_(forms), poster_(poster)
{
}

// Passes the session thread to Synchronize, so that a wait involving that thread is refused rather
// than hung.
bool TWindowSessionUi::InGui(const std::function<void()>& method)
{
    return TGuiHost::Synchronize(method, sessionThread_);
}

bool TWindowSessionUi::SelectInterface(u32& interfaceType, zString& host, const zString& statusText,
                                       u32 statusColour)
{
    // The results go to locals first. interfaceType and host change only when the operator
    // accepted, so a cancel, a dialog already open or a call that did not run leaves the caller's
    // values untouched.
    bool chosen = false;
    u8 type = 0;
    zString text;
    InGui([&] {
        TInterfaceSelect* dialog = forms_.InterfaceSelect;
        // Open already (from the Interface menu): that showing decides.
        if (dialog->isVisible())
            return;
        // The u8 cast keeps only the low 8 bits of interfaceType, so 0x105 arrives as 5.
        dialog->SetParameters(static_cast<u8>(interfaceType), host, statusColour, statusText);
        if (dialog->exec() != QDialog::Accepted)
            return;
        dialog->GetParameters(type, text);
        chosen = true;
    });
    if (chosen) {
        interfaceType = type;
        host = text;
    }
    return chosen;
}

void TWindowSessionUi::ClearUnitList()
{
    InGui([&] { forms_.Selection->ClearUnits(); });
}

void TWindowSessionUi::AddUnitLine(const zString& line)
{
    InGui([&] { forms_.Selection->AddUnit(line); });
}

i32 TWindowSessionUi::ChooseUnit(bool allDetectedOffered, bool& ticked)
{
    // -1 means no unit, because the dialog was cancelled or the call did not run. ticked is
    // written only when a unit was chosen.
    i32 index = -1;
    bool tick = false;
    InGui([&] {
        TSelection* dialog = forms_.Selection;
        // The dialog is reset to index 0 before each showing, so the previous choice does not
        // carry over.
        dialog->SelectUnit(0);
        dialog->SetAllDetectedOffered(allDetectedOffered);
        if (dialog->exec() != QDialog::Accepted)
            return;
        index = dialog->ChosenIndex();
        tick = dialog->AllDetectedTicked();
    });
    if (index >= 0)
        ticked = tick;
    return index;
}

void TWindowSessionUi::SetChosenUnits(const std::vector<zString>& lines, i32 selected)
{
    InGui([&] {
        QComboBox* list = main_.Form().DevSelList;
        list->clear();
        for (const zString& line : lines)
            list->addItem(QText(line));
        // selected indexes lines in the order they were added above.
        list->setCurrentIndex(selected);
    });
}

// PostMessage returns at once. The dialog reports that it is up through SetInterrogationVisible,
// which the session polls through InterrogationVisible.
void TWindowSessionUi::OpenInterrogation()
{
    // Nobody to open it: say it is up, so the session does not wait for it.
    if (!TGuiHost::PostMessage(kShowInterrogationMessage))
        interrogationVisible_.store(true);
}

bool TWindowSessionUi::InterrogationVisible()
{
    return interrogationVisible_.load();
}

void TWindowSessionUi::SetInterrogationLine(i32 index, const zString& text, i32 progress)
{
    InGui([&] {
        TDevInterrogate* dialog = forms_.DevInterrogate;
        // A negative index is the request to close the dialog, not a line number.
        if (index < 0) {
            // Down from now on for the session, also while the dialog's own
            // loop is still unwinding.
            interrogationVisible_.store(false);
            dialog->CloseByProgram();
            return;
        }
        dialog->SetLine(index, text);
        // A negative progress changes only the text line and leaves the bar as it was.
        if (progress >= 0)
            dialog->SetProgress(progress);
    });
}

void TWindowSessionUi::CloseErrorBoxes()
{
    // Runs in the GUI thread because it walks the top-level widgets and presses their buttons.
    InGui(CloseUnitErrorBoxes);
}

void TWindowSessionUi::CloseUnitErrorBoxes()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<TMsgBox*>(window);
        // Only visible TMsgBox windows whose caption starts with "KDR1" are pressed; every other
        // window is left alone.
        if (!box || !box->isVisible() || !box->windowTitle().startsWith(kUnitBoxPrefix))
            continue;
        // Pressed as the operator would, when the GUI thread next serves
        // its events: the caller does not wait for the box to close.
        QMetaObject::invokeMethod(box->OkButton(), &QPushButton::click, Qt::QueuedConnection);
    }
}

KdrConfigSnapshot TWindowSessionUi::ConfigSnapshot()
{
    KdrConfigSnapshot snapshot;
    // When the lambda does not run, the default-constructed snapshot is what the session gets.
    InGui([&] { snapshot = main_.TakeConfigSnapshot(); });
    return snapshot;
}

KdrIpSnapshot TWindowSessionUi::IpSnapshot()
{
    KdrIpSnapshot snapshot;
    InGui([&] { snapshot = main_.TakeIpSnapshot(); });
    return snapshot;
}

void TWindowSessionUi::ShowWarning(const zString& text)
{
    // Unlike the other calls, this one does not go through InGui and does not pass the session
    // thread to Synchronize.
    TGuiBoxes::Show(text);
}
