// KdrMgr: the library started for a program without a console (its reports
// are message boxes), the network, the title, the main window and its
// dialogs, the GUI's loop, and the library's close.
//
// The forms are made in their order, the main window first; its start
// (FormCreate: the profile, the worker threads) runs once they all exist, so
// the threads find every dialog there, whenever their first call comes.
//
// SIGINT and SIGTERM close the window as the operator would (dialogs that
// wait for an answer are cancelled first), so the threads end and the
// profile is written.
//
// KDR_PROFILE names another profile than KDRMGR.INI in the program's folder
// (the demonstration of scripts/run.sh keeps its own).
#include "kdrversion.h"
#include "qtext.h"
#include "tguiboxes.h"
#include "tguihost.h"
#include "tkdrforms.h"
#include "tmain.h"
#include "tmainprofile.h"
#include "zucontext.h"
#include "znethelpers.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// Written by the signal handler, read by the GUI thread.
int closePipe[2] = {-1, -1};

void OnCloseSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(closePipe[1], &c, 1);
}

// Cancels the dialogs that wait for the operator, innermost first, until
// none is left; then closes the window.
void CloseWhenFree(TMain* main)
{
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(20, main, [main] { CloseWhenFree(main); });
        return;
    }
    main->close();
}

void CatchCloseSignals()
{
    if (pipe2(closePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Exit code when the program cannot show its window at all.
constexpr int kExitNoDisplay = 1;

bool Set(const char* name)
{
    const char* value = getenv(name);
    return value && *value;
}

// Without a display Qt's platform plugin aborts with a note that does not
// say what to do; say it here instead.
bool DisplayAvailable()
{
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        if (strncmp(platform, "xcb", 3) == 0)
            return Set("DISPLAY");
        if (strncmp(platform, "wayland", 7) == 0)
            return Set("WAYLAND_DISPLAY");
        return true; // offscreen, vnc, ...: no display needed
    }
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

void NoDisplay()
{
    fprintf(stderr,
            "%s: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
            "set).\n"
            "Run it on a desktop, or without one:\n"
            "  under a virtual display:  xvfb-run -a %s\n"
            "  with no window at all:    QT_QPA_PLATFORM=offscreen %s\n",
            kProgramTitle, zuContext->argv[0]->GetPtr(), zuContext->argv[0]->GetPtr());
}

std::string ProfilePath()
{
    if (Set("KDR_PROFILE"))
        return getenv("KDR_PROFILE");
    return std::string(zuContext->programDir.GetPtr()) + TMainProfile::kFileName;
}

void RunWindow(int& argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgramTitle));
    TGuiHost host;
    TGuiBoxes::Install();
    TGuiBoxes boxes;
    {
        TKdrForms forms;
        TMain* main = new TMain(boxes);
        zuContext->boxOwner = main;
        host.SetBoxOwner(main);
        host.SetMessageTarget(
            [main](uint32_t message, uintptr_t, intptr_t) { main->Dispatch(message); });
        QSocketNotifier closeSignal(closePipe[0], QSocketNotifier::Read);
        QObject::connect(&closeSignal, &QSocketNotifier::activated, main, [main] {
            char drained[16];
            while (read(closePipe[0], drained, sizeof drained) > 0) {
            }
            CloseWhenFree(main);
        });
        try {
            forms.Create(main, TGuiBoxes::DialogServices());
            TMainSetup setup;
            setup.programDir = zuContext->programDir;
            setup.profilePath = ProfilePath();
            setup.forms = &forms;
            main->FormCreate(setup);
            main->setWindowTitle(QString::fromLatin1(kProgramTitle));
            main->show();
            QApplication::exec();
        } catch (const std::exception& e) {
            // What escaped the window is shown, and the program closes as
            // usual.
            TGuiBoxes::Show(e.what());
        }
        // A loop left another way than by the close still ends the threads
        // and writes the profile.
        main->FormCloseQuery();
        host.SetMessageTarget(nullptr);
        zuContext->boxOwner = nullptr;
        delete main;
    }
    TGuiBoxes::Uninstall();
}

} // namespace

int main(int argc, char** argv)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zWsaInit();
    zuContext->generalTaskMinutes = 0;
    zuContext->programName = kProgramTitle;
    if (!DisplayAvailable()) {
        NoDisplay();
        ZuClose(kExitNoDisplay, 0);
        return kExitNoDisplay;
    }
    CatchCloseSignals();
    RunWindow(argc, argv);
    ZuClose(0, 0);
    return 0;
}
