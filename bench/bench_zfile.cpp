// Sequential write and read of a 256 MB file through zFile against plain
// write/read with the same 32 KB buffer. Prints the times and their ratios:
// the write loop alone, the write with the closing flush to the disk (zFile
// closes with fsync, so the plain side does too), and the read of the file
// from the page cache. Each figure is the best of five runs.
#include "zfile.h"
#include "zucontext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr u64 FILE_SIZE = 256ull << 20;
constexpr u32 BUFFER = 32768;

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Times {
    double loop = 1e300, closed = 1e300, read = 1e300;
    // The best of the runs: the machine's own noise only ever adds time.
    void Keep(const Times& t)
    {
        loop = std::min(loop, t.loop);
        closed = std::min(closed, t.closed);
        read = std::min(read, t.read);
    }
};

Times plainRun(const std::string& path, std::vector<char>& buf)
{
    Times t;
    auto start = Clock::now();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (u64 done = 0; done < FILE_SIZE; done += BUFFER)
        if (write(fd, buf.data(), BUFFER) != BUFFER)
            abort();
    auto loop = Clock::now();
    fsync(fd);
    close(fd);
    auto closed = Clock::now();
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    u64 total = 0;
    ssize_t n;
    while ((n = read(fd, buf.data(), BUFFER)) > 0)
        total += static_cast<u64>(n);
    close(fd);
    auto read = Clock::now();
    if (total != FILE_SIZE)
        abort();
    t.loop = ms(start, loop);
    t.closed = ms(start, closed);
    t.read = ms(closed, read);
    unlink(path.c_str());
    return t;
}

Times zFileRun(const std::string& path, std::vector<char>& buf)
{
    Times t;
    auto start = Clock::now();
    auto loop = start;
    {
        zFile f(path.c_str(), zfCreate | zfWrite);
        for (u64 done = 0; done < FILE_SIZE; done += BUFFER)
            f.Write(buf.data(), BUFFER);
        loop = Clock::now();
    }
    auto closed = Clock::now();
    u64 total = 0;
    {
        zFile f(path.c_str(), zfRead);
        u32 n;
        while ((n = f.Read(buf.data(), BUFFER)) > 0)
            total += n;
    }
    auto read = Clock::now();
    if (total != FILE_SIZE)
        abort();
    t.loop = ms(start, loop);
    t.closed = ms(start, closed);
    t.read = ms(closed, read);
    unlink(path.c_str());
    return t;
}

void SequentialFile256MB(benchmark::State& state)
{
    const char* base = getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/bench-zfile-XXXXXX";
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string path = folder + "/data.bin";
    std::vector<char> buf(BUFFER, 'k');
    Times z, p;
    for (auto _ : state) {
        p.Keep(plainRun(path, buf));
        z.Keep(zFileRun(path, buf));
    }
    rmdir(folder.c_str());
    state.counters["write_loop_ratio"] = z.loop / p.loop;
    state.counters["write_fsync_ratio"] = z.closed / p.closed;
    state.counters["read_ratio"] = z.read / p.read;
    state.counters["zfile_write_ms"] = z.loop;
    state.counters["plain_write_ms"] = p.loop;
    state.counters["zfile_read_ms"] = z.read;
    state.counters["plain_read_ms"] = p.read;
}

} // namespace

BENCHMARK(SequentialFile256MB)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZuClose(0, 0);
}
