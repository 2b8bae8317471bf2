// Guarded new/delete against the C allocator for small blocks. Prints the
// time per pair of each and their ratio.
#include "zucontext.h"
#include "zuheap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace
{

// Each round allocates 16 blocks and then frees all 16, so 16 blocks are live at once. The result
// is nanoseconds per allocation/free pair: 200000 rounds give 3,200,000 pairs.
template <typename Alloc, typename Free> double nsPerPair(size_t size, Alloc alloc, Free release)
{
    constexpr int rounds = 200000;
    void* keep[16];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        for (void*& p : keep)
            p = alloc(size);
        for (void* p : keep) {
            // Keeps the compiler from folding each allocation and its release away.
            benchmark::DoNotOptimize(p);
            release(p);
        }
    }
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
    return ns.count() / (rounds * 16.0);
}

void GuardedVsMalloc(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    double guarded = 0, plain = 0;
    for (auto _ : state) {
        // The global operator new/delete pair is measured first, then malloc/free of the same
        // size.
        guarded = nsPerPair(
            size, [](size_t n) { return ::operator new(n); },
            [](void* p) { ::operator delete(p); });
        plain = nsPerPair(
            size, [](size_t n) { return malloc(n); }, [](void* p) { free(p); });
    }
    // Each counter holds the last of the three iterations only. A ratio above 1 means new/delete
    // was slower than malloc.
    state.counters["guarded_ns"] = guarded;
    state.counters["malloc_ns"] = plain;
    state.counters["ratio"] = guarded / plain;
}

} // namespace

// Three fixed iterations per size, since nsPerPair already repeats its work 3.2 million times.
BENCHMARK(GuardedVsMalloc)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZuClose(0, 0);
}
