// KdrMgr's start, offscreen: the time from making the main window to its
// first showing (the window and its dialogs made, the profile read and
// applied, the four worker threads started, the window shown and painted),
// and the time a KdrMgr process takes from its start to its end when it
// cannot show a window at all (loading, the library's start and close),
// which the first figure leaves out. The session looks for USB units over
// the simulated FT library with no devices, so nothing leaves the process.
#include "deliverables.h"
#include "kdrglobals.h"
#include "testdir.h"
#include "tguiboxes.h"
#include "tguicmdqueue.h"
#include "tguihost.h"
#include "tkdrforms.h"
#include "tmain.h"
#include "zucontext.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace
{

void DrainQueue()
{
    TGuiCmdEvent entry;
    while (GuiCmdQueue.Take(entry)) {
    }
}

void BM_FirstWindowShown(benchmark::State& state)
{
    TestDir dir("kdr-bench-start");
    const std::string profile = dir.Path() + "/KDRMGR.INI";
    std::ofstream(profile) << "[Interface]\r\nInterfaceType=1\r\n";
    TGuiBoxes boxes;
    for (auto _ : state) {
        TKdrForms forms;
        TMain* main = new TMain(boxes);
        TMainSetup setup;
        setup.programDir = zuContext->programDir;
        setup.profilePath = profile;
        setup.forms = &forms;
        forms.Create(main, TGuiBoxes::DialogServices());
        main->FormCreate(setup);
        main->show();
        if (!QTest::qWaitForWindowExposed(main))
            state.SkipWithError("the window was never shown");
        QCoreApplication::processEvents();

        state.PauseTiming();
        main->close();
        delete main;
        DrainQueue();
        AppClosing = 0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstWindowShown)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProcessWithoutDisplay(benchmark::State& state)
{
    const std::string program = DeliverablesDir() + "KdrMgr";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    std::string home = std::string("HOME=") + (getenv("HOME") ? getenv("HOME") : "/tmp");
    char* env[] = {home.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env) != 0) {
            state.SkipWithError("cannot start KdrMgr");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_ProcessWithoutDisplay)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string sim = DeliverablesDir() + "libVokFtdiSim.so";
    setenv("KDR_FTDI_LIBRARY", sim.c_str(), 1);
    unsetenv("KDR_FTDI_SIM_DEVICES");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    TGuiHost host;
    host.SetBoxAnswerer([](const TMessageBox&) { return kIdNo; });
    TGuiBoxes::Install();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TGuiBoxes::Uninstall();
    return 0;
}
