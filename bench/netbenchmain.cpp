// The main of the benchmarks that run a session or a link over the network:
// the runtime library without a console, sockets, then the benchmarks.
#include "osnet.h"
#include "zucontext.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    OsNetStartup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZuClose(0, 0);
    return 0;
}
