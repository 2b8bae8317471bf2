// What the GUI command handlers work on: the main window, the logs, the
// operator's message boxes, the queue for the GUI thread's own commands and
// the two dialogs the handlers fill or open. All of it belongs to the GUI
// thread and outlives the handlers. The session is the process's
// ServiceThread, which may be null (during a firmware update).
#pragma once

class TGuiCmdPoster;
class TGuiLogs;
class TMain;
class TMasterImagePrep;
class TMessageBoxSeam;
class TSystemPsw;

struct TGuiCmdContext {
    TMain& main;
    TGuiLogs& logs;
    TMessageBoxSeam& boxes;
    // Where the GUI thread posts (the process's queue in the program).
    TGuiCmdPoster& poster;
    // Gc_SystemPassword fills it; nullptr: none.
    TSystemPsw* systemPsw = nullptr;
    // Gc_MasterCardInfo opens it; nullptr: the save cannot start.
    TMasterImagePrep* imagePrep = nullptr;
};
