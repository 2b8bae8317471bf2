// Bytes per second through the channels against a plain read/write loop over
// the same transport: zUsbF over the simulated FT library and its Unix
// socket, zSio over a pseudo-terminal pair. The ratios are printed last.
#include "ftsimwire.h"
#include "zsio.h"
#include "zucontext.h"
#include "zusbf.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Payload bytes moved by one UsbF or PlainSocket iteration, and the figure each iteration adds to
// the bytes processed.
constexpr size_t BLOCK = 64 * 1024;
// One socket record carries a one-byte FTSIM_DATA tag and then up to RECORD payload bytes, so the
// socket loops move 1 + RECORD bytes per message.
constexpr size_t RECORD = FTSIM_MAX_PAYLOAD;
// Set by main before any benchmark runs. The Peer constructor, Connect and the
// KDR_FTDI_SIM_DEVICES entry all use it, so the simulated device and the peer meet at the same
// path.
std::string socketPath;

// The far end: drains what comes, or sends data as fast as it can go.
class Peer
{
public:
    // Sink reads and discards everything; Source writes as fast as poll allows.
    enum Mode { Sink, Source };
    // A Unix socket peer: listens at socketPath, serves one connection.
    explicit Peer(Mode mode) : mode_(mode)
    {
        // bind fails if a file already exists at the path, so any leftover socket is removed
        // first.
        unlink(socketPath.c_str());
        // SOCK_SEQPACKET keeps message boundaries, so each read returns one whole record, tag byte
        // included.
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_, 1);
        // The listener is ready before the thread starts, so a client that connects before accept4
        // runs waits in the backlog of one.
        thread_ = std::thread([this] { RunSocket(); });
    }
    // A pseudo-terminal peer on the master side.
    Peer(Mode mode, int master) : mode_(mode), conn_(master)
    {
        // conn_ is already the master, so Pump starts at once in stream mode: 4096-byte writes, or
        // reads.
        thread_ = std::thread([this] { Pump(false); });
    }
    ~Peer()
    {
        // Both loops poll in 10 ms slices and recheck stop_ between polls, so the thread notices
        // the request within about one slice.
        stop_ = true;
        thread_.join();
        // Only a socket peer owns descriptors. A pty peer leaves listen_ at -1 and does not close
        // conn_, because the Pty's destructor closes the master.
        if (listen_ >= 0) {
            close(listen_);
            if (conn_ >= 0)
                close(conn_);
            unlink(socketPath.c_str());
        }
    }
    // The client side of the socket, for the plain loop.
    static int Connect()
    {
        // The constructor has already called listen, so connect succeeds even before the peer
        // thread accepts. It returns -1 only when no listener exists at socketPath.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

private:
    void RunSocket()
    {
        // Waits for one connection in 10 ms polls, so destruction can still end the wait if no
        // client ever connects, for example when Open fails.
        while (!stop_ && conn_ < 0) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 10) == 1)
                conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        // If stop_ came before a connection, conn_ is still -1 and Pump returns at once.
        Pump(true);
    }
    void Pump(bool records)
    {
        // Big enough for a tag byte plus 64 KiB, so a sink read can take any record whole.
        std::vector<uint8_t> buf(1 + 65536, 'x');
        buf[0] = FTSIM_DATA;
        // Record mode sends tag + RECORD bytes as one message; pty mode sends 4096 payload bytes.
        size_t out = records ? 1 + RECORD : 4096;
        while (!stop_ && conn_ >= 0) {
            pollfd p{conn_, static_cast<short>(mode_ == Sink ? POLLIN : POLLOUT), 0};
            if (poll(&p, 1, 10) != 1)
                continue;
            ssize_t n = mode_ == Sink ? read(conn_, buf.data(), buf.size())
                                      : write(conn_, buf.data() + (records ? 0 : 1), out);
            // A read of 0 means the other end closed. That and real errors end the pump. EAGAIN
            // from the non-blocking master and EINTR just retry.
            if (n <= 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }

    Mode mode_;
    int listen_ = -1;
    int conn_ = -1;
    // Atomic because the destructor's thread writes it while the pump thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void UsbF(benchmark::State& state, Peer::Mode mode)
{
    // Constructed before Open, so the socket named for the simulated device already has a listener
    // when zUsbF opens the serial "BENCH" from main's device list.
    Peer peer(mode);
    zUsbF u;
    if (!u.Open(reinterpret_cast<uintptr_t>("BENCH"), ZU_USBF_BY_SERIAL)) {
        state.SkipWithError("no simulated device");
        return;
    }
    std::vector<uint8_t> buf(BLOCK, 'u');
    // The result n is not checked; every iteration counts a full BLOCK.
    for (auto _ : state) {
        u32 n =
            mode == Peer::Sink ? u.Write(buf.data(), BLOCK, 0, 0) : u.Read(buf.data(), BLOCK, 0, 0);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BLOCK));
}

void PlainSocket(benchmark::State& state, Peer::Mode mode)
{
    Peer peer(mode);
    int fd = Peer::Connect();
    if (fd < 0) {
        state.SkipWithError("no socket");
        return;
    }
    std::vector<uint8_t> buf(1 + 65536, 's');
    buf[0] = FTSIM_DATA;
    for (auto _ : state) {
        size_t done = 0;
        while (done < BLOCK) {
            // Sink mode sends tag + RECORD per message, so a block takes BLOCK / RECORD messages,
            // rounded up. Source mode receives one record, tag included.
            ssize_t n = mode == Peer::Sink ? send(fd, buf.data(), 1 + RECORD, MSG_NOSIGNAL)
                                           : recv(fd, buf.data(), buf.size(), 0);
            // Stops on an error or a closed peer; the short block is still counted as BLOCK.
            if (n <= 0)
                break;
            // Subtracts the tag byte so done counts payload only. The last message may push done
            // past BLOCK.
            done += static_cast<size_t>(n) - 1;
        }
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BLOCK));
}

struct Pty {
    int master = -1, slave = -1;
    std::string name;
    Pty()
    {
        char n[256];
        // n receives the slave's device path, which Sio passes to zSio through KDR_COM9.
        openpty(&master, &slave, n, nullptr, nullptr);
        name = n;
        termios t;
        tcgetattr(master, &t);
        // Raw mode on both sides, so the line discipline neither echoes, translates nor holds back
        // bytes.
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        // Only the master is non-blocking, so the peer's calls return EAGAIN instead of blocking.
        // The slave stays blocking for the plain loop.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        close(slave);
        close(master);
    }
};

void Sio(benchmark::State& state, Peer::Mode mode)
{
    Pty pty;
    // Maps port 9, opened next, to this pty's slave. The last argument of 1 overwrites the value
    // left by an earlier benchmark.
    setenv("KDR_COM9", pty.name.c_str(), 1);
    zSio sio;
    if (!sio.Open(9, 0x800000 | 1152)) {
        state.SkipWithError("no port");
        return;
    }
    // Declared after pty, so the peer stops before the Pty destructor closes the master it uses.
    Peer peer(mode, pty.master);
    std::vector<uint8_t> buf(4096, 'c');
    for (auto _ : state) {
        u32 n = mode == Peer::Sink ? sio.Write(buf.data(), 4096, 0, 0)
                                   : sio.Read(buf.data(), 4096, 0, 0);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4096));
}

void PlainPty(benchmark::State& state, Peer::Mode mode)
{
    Pty pty;
    Peer peer(mode, pty.master);
    std::vector<uint8_t> buf(4096, 'p');
    // Blocking calls on the slave, looped until 4096 bytes have moved; a partial transfer
    // continues at offset done.
    for (auto _ : state) {
        size_t done = 0;
        while (done < buf.size()) {
            ssize_t n = mode == Peer::Sink ? write(pty.slave, buf.data() + done, buf.size() - done)
                                           : read(pty.slave, buf.data() + done, buf.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4096));
}

// Each channel benchmark sits beside its plain loop. UseRealTime adds "/real_time" to the names
// that PrintRatio looks up. Wall time is used because the work crosses threads.
BENCHMARK_CAPTURE(UsbF, Write, Peer::Sink)->UseRealTime();
BENCHMARK_CAPTURE(PlainSocket, Write, Peer::Sink)->UseRealTime();
BENCHMARK_CAPTURE(UsbF, Read, Peer::Source)->UseRealTime();
BENCHMARK_CAPTURE(PlainSocket, Read, Peer::Source)->UseRealTime();
BENCHMARK_CAPTURE(Sio, Write, Peer::Sink)->UseRealTime();
BENCHMARK_CAPTURE(PlainPty, Write, Peer::Sink)->UseRealTime();
BENCHMARK_CAPTURE(Sio, Read, Peer::Source)->UseRealTime();
BENCHMARK_CAPTURE(PlainPty, Read, Peer::Source)->UseRealTime();

// Keeps each run's throughput so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            // Only per-iteration runs are kept, not aggregates such as the mean; a later run with
            // the same name overwrites.
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration)
                rates[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const char* label, const char* channel, const char* plain)
    {
        auto c = rates.find(channel), p = rates.find(plain);
        // Missing if a benchmark was filtered out or skipped. A channel rate of zero would divide
        // by zero.
        if (c == rates.end() || p == rates.end() || c->second <= 0)
            return;
        // For example, a plain rate of 300 MB/s against a channel rate of 200 MB/s prints 1.50.
        printf("%-28s plain/channel = %.2f (target <= 1.50)\n", label, p->second / c->second);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    // mkdtemp fills in the Xs in place, so dir must be a writable array.
    char dir[] = "/tmp/kdr-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    socketPath = std::string(dir) + "/unit.sock";
    // The simulated library lives beside the programs.
    std::string lib = std::string(zuContext->programDir.GetPtr()) + "../bin/libVokFtdiSim.so";
    // The last argument of 0 lets a KDR_FTDI_LIBRARY already in the environment take precedence.
    setenv("KDR_FTDI_LIBRARY", lib.c_str(), 0);
    // Serial "BENCH" matches the one zUsbF opens, and the device is bound to the peer's socket
    // path.
    setenv("KDR_FTDI_SIM_DEVICES", ("BENCH|Bench unit|" + socketPath).c_str(), 1);
    unsetenv("KDR_FTDI_SIM_LOG");

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Runs every benchmark through the reporter so the rates are collected before the ratios
    // print.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("zUsbF write", "UsbF/Write/real_time", "PlainSocket/Write/real_time");
    reporter.PrintRatio("zUsbF read", "UsbF/Read/real_time", "PlainSocket/Read/real_time");
    reporter.PrintRatio("zSio write", "Sio/Write/real_time", "PlainPty/Write/real_time");
    reporter.PrintRatio("zSio read", "Sio/Read/real_time", "PlainPty/Read/real_time");
    benchmark::Shutdown();
    // Succeeds only if the directory is empty, which relies on each socket Peer unlinking its
    // socket on destruction.
    rmdir(dir);
    ZuClose(0, 0);
    return 0;
}
