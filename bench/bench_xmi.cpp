// The manager's link thread, transport and XMI client over UDP loopback
// against the scripted unit of the tests: master-image data streamed by the
// unit as fast as the link carries it, the same data asked for the way a
// master image save asks (80 requests of 2 blocks in flight), and the CPU the
// link thread takes while the link is idle. Run it inside the network
// namespace: tests/netns/run-in-netns.sh build/bench/bench_xmi
#include "kdrmain.h"
#include "tguicmdqueue.h"
#include "ttransport.h"
#include "txmi.h"
#include "xmitestpeer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace xmitest;

namespace
{

constexpr u32 kUnit = Ip(127, 0, 0, 2);
constexpr u16 kStream = 0x7E; // a test-only function: stream n image messages

double CpuSeconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<u8> ImageData(u64 first, u32 blocks)
{
    std::vector<u8> d(KD_IMAGE_DATA_HEADER + size_t(blocks) * KD_BLOCK_SIZE, 0x5A);
    std::memcpy(d.data(), &first, 8);
    std::memcpy(d.data() + 8, &blocks, 4);
    return d;
}

// The unit: image requests are answered block for block; the stream
// function sends its argument's count of 9-block messages at once.
void Unit(XmiTestPeer& peer, const Packet& req)
{
    if (req.h.cls != Xfc_KdrM) {
        AnswerBasics(peer, req);
        return;
    }
    if (req.h.function == Kd_ImageRequest && req.data.size() >= 8) {
        u64 first;
        std::memcpy(&first, req.data.data(), 8);
        auto d = ImageData(first, req.h.argument);
        peer.Event(XMI_ID_KDRM, Xfc_KdrM, Kd_ImageData, 0, d.data(), u32(d.size()));
    } else if (req.h.function == kStream) {
        auto d = ImageData(0, 9);
        for (u32 i = 0; i < req.h.argument; i++)
            peer.Event(XMI_ID_KDRM, Xfc_KdrM, Kd_ImageData, 0, d.data(), u32(d.size()));
    }
}

struct Session {
    OsSocket socket = OS_INVALID_SOCKET;
    XmiTestPeer peer;
    std::unique_ptr<TTransport> transport;
    std::unique_ptr<TXmi> xmi;

    bool Open()
    {
        socket = OsSocketCreate(OS_SOCK_DGRAM);
        if (socket == OS_INVALID_SOCKET || !OsSocketBind(socket, Ip(127, 0, 0, 1), 0))
            return false;
        peer.onPacket = &Unit;
        if (!peer.StartUdp(kUnit))
            return false;
        transport =
            std::make_unique<TTransport>(TRANSPORT_UDP, nullptr, kUnit, socket, GuiCmdQueue);
        if (transport->TTransportStatus() != 0)
            return false;
        xmi = std::make_unique<TXmi>(transport.get());
        return xmi->ConnectKdrMain() == 1;
    }
    ~Session()
    {
        xmi.reset();
        transport.reset();
        peer.Stop();
        if (socket != OS_INVALID_SOCKET)
            OsSocketClose(socket);
    }
    // One Kd_ImageData message; its data length, 0 when none came in time.
    u32 Take(std::vector<u8>& buffer)
    {
        XmiHeader h;
        for (int tries = 0; tries < 50; tries++) {
            u32 length = XMI_MAX_RECEIVE;
            if (xmi->XmiReceive(h, buffer.data(), length, 100) && h.function == Kd_ImageData)
                return length;
        }
        return 0;
    }
};

void ImageStream(benchmark::State& state)
{
    Session s;
    if (!s.Open()) {
        state.SkipWithError("no session with the unit");
        return;
    }
    const u32 messages = u32(state.range(0));
    std::vector<u8> buffer(XMI_MAX_RECEIVE);
    u64 packets = 0, bytes = 0;
    for (auto _ : state) {
        s.xmi->XmiPostMain(kStream, messages, nullptr, 0);
        for (u32 i = 0; i < messages; i++) {
            u32 n = s.Take(buffer);
            if (n == 0) {
                state.SkipWithError("image data stopped");
                return;
            }
            packets++;
            bytes += n - KD_IMAGE_DATA_HEADER;
        }
    }
    state.counters["packets/s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void ImageRequests(benchmark::State& state)
{
    Session s;
    if (!s.Open()) {
        state.SkipWithError("no session with the unit");
        return;
    }
    constexpr u32 kInFlight = 80, kBlocks = 2;
    const u64 total = u64(state.range(0)); // blocks per iteration
    std::vector<u8> buffer(XMI_MAX_RECEIVE);
    u64 packets = 0, bytes = 0;
    for (auto _ : state) {
        u64 requested = 0, received = 0;
        u32 outstanding = 0;
        while (received < total) {
            while (outstanding < kInFlight && requested < total) {
                u64 first = requested;
                s.xmi->XmiPostMain(Kd_ImageRequest, kBlocks, &first, 8);
                requested += kBlocks;
                outstanding++;
            }
            u32 n = s.Take(buffer);
            if (n == 0) {
                state.SkipWithError("image data stopped");
                return;
            }
            outstanding--;
            received += kBlocks;
            packets++;
            bytes += n - KD_IMAGE_DATA_HEADER;
        }
    }
    state.counters["packets/s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

// The whole process but the unit's own thread and the sleeping caller is the
// link thread (and the library's watchdog, which sleeps a minute at a time).
void IdleLinkCpu(benchmark::State& state)
{
    Session s;
    if (!s.Open()) {
        state.SkipWithError("no session with the unit");
        return;
    }
    double percent = 0;
    for (auto _ : state) {
        double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        double unit0 = s.peer.CpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double link =
            (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (s.peer.CpuSeconds() - unit0);
        percent = link / wall * 100;
    }
    state.counters["link_cpu_%"] = percent;
}

} // namespace

BENCHMARK(ImageStream)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImageRequests)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IdleLinkCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
