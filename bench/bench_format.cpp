// zSprintf against snprintf on the formats both understand. Each benchmark
// times the two side by side in batches and reports both costs per call and
// their ratio (zSprintf / snprintf); the Time column is one zSprintf call.
#include "zformat.h"
#include "zucontext.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace
{

constexpr int BATCH = 64;

template <typename Z, typename S> void Compare(benchmark::State& state, Z zCall, S sCall)
{
    using Clock = std::chrono::steady_clock;
    double zTotal = 0, sTotal = 0;
    double calls = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < BATCH; ++i)
            zCall();
        auto t1 = Clock::now();
        for (int i = 0; i < BATCH; ++i)
            sCall();
        auto t2 = Clock::now();
        double z = std::chrono::duration<double>(t1 - t0).count();
        zTotal += z;
        sTotal += std::chrono::duration<double>(t2 - t1).count();
        calls += BATCH;
        state.SetIterationTime(z / BATCH);
    }
    state.counters["zSprintf_ns"] = zTotal / calls * 1e9;
    state.counters["snprintf_ns"] = sTotal / calls * 1e9;
    state.counters["ratio"] = sTotal > 0 ? zTotal / sTotal : 0;
}

template <typename... A> void Format(benchmark::State& state, const char* format, A... a)
{
    zString result;
    char buffer[256];
    // Keeps the compiler from turning snprintf with a known format into a copy.
    benchmark::DoNotOptimize(format);
    Compare(
        state,
        [&] {
            zSprintf(result, format, a...);
            benchmark::DoNotOptimize(result.GetPtr());
        },
        [&] {
            benchmark::DoNotOptimize(snprintf(buffer, sizeof(buffer), format, a...));
            benchmark::ClobberMemory();
        });
}

void Unsigned(benchmark::State& state)
{
    Format(state, "%u", 4000000000u);
}
void Signed(benchmark::State& state)
{
    Format(state, "%d", -123456);
}
void Hex(benchmark::State& state)
{
    Format(state, "%08X", 0xABCu);
}
void Text(benchmark::State& state)
{
    Format(state, "%s", "hello world");
}
void Mixed(benchmark::State& state)
{
    Format(state, "Slot %u. %s: %d%% done, id %08X, %10s|", 17u, "Master", -3, 0xBEEFu, "ok");
}

BENCHMARK(Unsigned)->UseManualTime();
BENCHMARK(Signed)->UseManualTime();
BENCHMARK(Hex)->UseManualTime();
BENCHMARK(Text)->UseManualTime();
BENCHMARK(Mixed)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZuClose(0, 0);
    return 0;
}
