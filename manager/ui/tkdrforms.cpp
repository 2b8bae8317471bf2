/*
 * Creates every dialog, each owned by the given window. The image preparation and interface choice
 * dialogs take the whole services set. The update preparation dialog takes only its message
 * function, and the rest keep their own.
 */
#include "tkdrforms.h"

#include "tabout.h"
#include "tdevinterrogate.h"
#include "tencryptcontrol.h"
#include "tinterfaceselect.h"
#include "tmasterimageprep.h"
#include "tsafemodemsg.h"
#include "tselection.h"
#include "tsystempsw.h"
#include "tupdateprep.h"
#include "tupdateproc.h"
#include "twaitstatemsg.h"

void TKdrForms::Create(QWidget* owner, const TDialogServices& services)
{
    Selection = new TSelection(owner);
    About = new TAbout(owner);
    SystemPsw = new TSystemPsw(owner);
    UpdatePrep = new TUpdatePrep(owner);
    // Only showMessage is copied; the update dialog's other services stay as it made them.
    UpdatePrep->services.showMessage = services.showMessage;
    UpdateProc = new TUpdateProc(owner);
    DevInterrogate = new TDevInterrogate(owner);
    WaitStateMsg = new TWaitStateMsg(owner);
    MasterImagePrep = new TMasterImagePrep(owner);
    MasterImagePrep->services = services;
    InterfaceSelect = new TInterfaceSelect(owner);
    InterfaceSelect->services = services;
    EncryptControl = new TEncryptControl(owner);
    SafeModeMsg = new TSafeModeMsg(owner);
}
