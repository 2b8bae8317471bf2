// The window's side of the GUI command queue, offscreen: a full ring of
// 4095 commands handed to the GUI thread by the queue thread and applied
// to the real main window (the aim: the ring drained in under 0.2 s), one
// handler without the hand-over, and one pass of the slot indicators for 60
// ports, as the pure pass and as the colours applied to the real grid.
#include "kdrglobals.h"
#include "tguicmdhandlers.h"
#include "tguicmdqueue.h"
#include "tguihost.h"
#include "tguilogs.h"
#include "tguisyncthread.h"
#include "tkdrmaindispatcher.h"
#include "tmain.h"
#include "tmessageboxseam.h"
#include "tslotmonitor.h"
#include "ttimethread.h"
#include "zucontext.h"
#include "zstring.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

class NoLogs final : public TGuiLogs
{
public:
    void WriteGlobalLog(u32, const zString&) override {}
    void WriteDeviceLogLine(const zString&) override {}
    void FlushLogs() override {}
    void CloseLogs() override {}
};

class NoBoxes final : public TMessageBoxSeam
{
public:
    void ShowMessageBox(const zString&) override {}
    int AskYesNo(const zString&) override { return kIdNo; }
};

// The real handlers (or none: the hand-over alone), counting what reached
// the GUI thread.
class Counting final : public TGuiCmdTarget
{
public:
    explicit Counting(TGuiCmdTarget& real) : real_(real) {}
    void RunGuiCmd(const TGuiCmdEvent& e, const zString& prefix) override
    {
        if (!noop)
            real_.RunGuiCmd(e, prefix);
        ++handled;
    }
    void ShowQueueFill(u32 percent) override { real_.ShowQueueFill(percent); }
    void FlushLogs() override {}
    void CloseLogs() override {}
    u64 handled = 0;
    bool noop = false;

private:
    TGuiCmdTarget& real_;
};

struct Window {
    TGuiHost host;
    NoLogs logs;
    NoBoxes boxes;
    TMain main{boxes};
    std::unique_ptr<TGuiCmdQueue> queue = std::make_unique<TGuiCmdQueue>();
    TGuiCmdHandlers handlers{{main, logs, boxes, *queue}};
    Counting counting{handlers};
    Window() { main.show(); }
};

// What a busy unit posts: mostly the slot texts of its ports; with
// percentPer non-zero, one progress percentage in that many commands.
void PostMix(TGuiCmdQueue& queue, u32 count, u32 percentPer)
{
    zString text;
    for (u32 i = 0; i < count; ++i) {
        if (percentPer != 0 && i % percentPer == 0) {
            queue.PostCmd(Gc_Percent, nullptr, (i / percentPer) % 101);
            continue;
        }
        text = "Copying 0x";
        text += std::to_string(i).c_str();
        queue.PostCmd(Gc_SlotText, &text, i % 61, 3 + i % 3);
    }
}

// Arguments: 1 to hand the commands over without running their handlers,
// and the share of percentages (one in n; 0 none).
void BM_RingDrainedByTheGuiThread(benchmark::State& state)
{
    Window w;
    w.counting.noop = state.range(0) != 0;
    TGuiSyncThread thread(false, *w.queue, w.counting);
    const u32 ring = TGuiCmdQueue::Entries - 1;
    double worstMs = 0;
    for (auto _ : state) {
        // The GUI thread serves nothing while the ring fills: the queue
        // thread waits in its first Synchronize, with what it took first.
        state.PauseTiming();
        const u64 target = w.counting.handled + ring;
        PostMix(*w.queue, ring, static_cast<u32>(state.range(1)));
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        while (w.counting.handled < target)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        worstMs = ms > worstMs ? ms : worstMs;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * ring);
    state.counters["worst_ring_ms"] = worstMs;
}
BENCHMARK(BM_RingDrainedByTheGuiThread)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 64})
    ->Args({0, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One handler run in the GUI thread without the hand-over, its paint
// included: 0 a slot text, 1 a percentage (a progress bar's paint).
void BM_HandlerInTheGuiThread(benchmark::State& state)
{
    Window w;
    const bool percent = state.range(0) != 0;
    const zString prefix("KDR1: ");
    u32 i = 0;
    for (auto _ : state) {
        TGuiCmdEvent e;
        e.code = percent ? Gc_Percent : Gc_SlotText;
        e.args[0] = percent ? i % 101 : i % 61;
        e.args[1] = 3;
        e.text = "Copying 0x1234";
        w.handlers.RunGuiCmd(e, prefix);
        QCoreApplication::processEvents();
        ++i;
    }
}
BENCHMARK(BM_HandlerInTheGuiThread)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Every port blinks red and green at different phases, so most indicators
// change at every pass.
void Blinking(TKdrMainDispatcher& unit)
{
    unit.NumSlaves.store(60);
    unit.ValidSlotMask.store(~0ull);
    for (u32 row = 0; row < kSlotRows; ++row) {
        unit.PortIndicators.pattern[0][row].store(0x5555u << (row % 2));
        unit.PortIndicators.pattern[1][row].store(0x3333u << (row % 3));
    }
}

void BM_LedPass60Ports(benchmark::State& state)
{
    TKdrMainDispatcher unit(nullptr);
    Blinking(unit);
    TSlotMonitor monitor;
    TLedChange changes[kSlotRows];
    u64 changed = 0;
    for (auto _ : state) {
        const TSlotIndicators in = TTimeThread::ReadIndicators(unit);
        changed += monitor.Pass(in, changes);
        benchmark::DoNotOptimize(changes);
    }
    state.counters["changes_per_pass"] =
        benchmark::Counter(double(changed) / double(state.iterations()));
}
BENCHMARK(BM_LedPass60Ports);

void BM_LedPassShownOnTheGrid(benchmark::State& state)
{
    Window w;
    TKdrMainDispatcher unit(nullptr);
    Blinking(unit);
    TSlotMonitor monitor;
    TLedChange changes[kSlotRows];
    for (auto _ : state) {
        const u32 n = monitor.Pass(TTimeThread::ReadIndicators(unit), changes);
        w.handlers.SlotRows().ShowLeds(changes, n);
        QCoreApplication::processEvents(); // the repaint
    }
}
BENCHMARK(BM_LedPassShownOnTheGrid)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    char name[] = "bench_guicmd";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
