// The program's dialogs: made once at start-up, right after the main window
// and in this order, and living as long as it. Each member carries its form's name. The message
// boxes of TMsgBox are not among them: each message makes its own.
#pragma once

class QWidget;
class TAbout;
class TDevInterrogate;
class TEncryptControl;
class TInterfaceSelect;
class TMasterImagePrep;
class TSafeModeMsg;
class TSelection;
class TSystemPsw;
class TUpdatePrep;
class TUpdateProc;
class TWaitStateMsg;
struct TDialogServices;

struct TKdrForms {
    TSelection* Selection = nullptr;
    TAbout* About = nullptr;
    TSystemPsw* SystemPsw = nullptr;
    TUpdatePrep* UpdatePrep = nullptr;
    TUpdateProc* UpdateProc = nullptr;
    TDevInterrogate* DevInterrogate = nullptr;
    TWaitStateMsg* WaitStateMsg = nullptr;
    TMasterImagePrep* MasterImagePrep = nullptr;
    TInterfaceSelect* InterfaceSelect = nullptr;
    TEncryptControl* EncryptControl = nullptr;
    TSafeModeMsg* SafeModeMsg = nullptr;

    // Makes every dialog in the order above, owned by owner (the main
    // window), with services as the dialogs' seams.
    void Create(QWidget* owner, const TDialogServices& services);
};
