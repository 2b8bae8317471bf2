// The link engine over the in-process wire: 100 MB of 5120-byte packets from
// the manager to the unit, without loss and with 1% of the frames lost, in
// both forms; and what one idle tick costs. The figures include the wire's
// own copying.
#include "lapzuharness.h"

#include <benchmark/benchmark.h>

#include <ctime>

using namespace lapzutest;

namespace
{

constexpr u64 kPackets = 100ull * 1024 * 1024 / 5120; // 100 MB

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Transfer(benchmark::State& state)
{
    bool stream = state.range(0) != 0;
    u32 lossPpm = u32(state.range(1));
    u64 ticks = 0, bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        LapZuHarness h(42);
        EndConfig c;
        c.stream = stream;
        h.Init(c);
        h.a.source.flagEvery = 0; // random data: one byte in 256 is doubled
        h.SetTraffic(kPackets, 0, 5120, 5120, 1);
        h.a.keepPrints = h.b.keepPrints = false;
        h.Connect();
        h.Drain();
        h.faultsOn = lossPpm != 0;
        h.faults.dropFrame = lossPpm;
        u64 start = h.now;
        double t0 = CpuSeconds();
        while (h.b.delivered < kPackets && h.a.Active() && h.now - start < 10000000)
            h.Step();
        cpu += CpuSeconds() - t0;
        ticks += h.now - start;
        bytes += h.b.deliveredBytes;
        if (h.b.delivered < kPackets)
            state.SkipWithError("transfer did not complete");
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["MB/s"] =
        benchmark::Counter(double(bytes) / (1024.0 * 1024.0), benchmark::Counter::kIsRate);
    state.counters["ticks"] = double(ticks) / double(state.iterations());
    // The wire carries any amount within a tick, so a run without loss takes
    // one tick; per DATA frame is the telling figure.
    state.counters["cpu_us_per_tick"] = ticks ? cpu * 1e6 / double(ticks) : 0;
    state.counters["cpu_us_per_frame"] = cpu * 1e6 / double(kPackets * state.iterations());
}
BENCHMARK(Transfer)
    ->ArgNames({"stream", "loss_ppm"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 10000})
    ->Args({1, 10000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Two active engines with nothing to send: both timers per iteration (the
// inactivity polls every 480 ticks included).
void IdleTick(benchmark::State& state)
{
    LapZuHarness h(1);
    EndConfig c;
    c.stream = state.range(0) != 0;
    h.Init(c);
    h.a.keepPrints = h.b.keepPrints = false;
    h.Connect();
    h.Drain();
    for (auto _ : state) {
        h.now++;
        LapZuTimer(&h.a.lz, u32(h.now));
        LapZuTimer(&h.b.lz, u32(h.now));
        if (!h.lane[0].Empty() || !h.lane[1].Empty())
            h.Drain();
    }
    if (!h.BothActive())
        state.SkipWithError("link ended");
    // Seconds per tick of one engine.
    state.counters["engine_tick"] = benchmark::Counter(
        double(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(IdleTick)->ArgNames({"stream"})->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
