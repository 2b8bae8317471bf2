// The whole session (TServiceThread with its link thread, transport and XMI
// client) against KdrSim from build/bin, run as a process of its own so that
// this process's CPU is the session's alone: the master image save of a
// 64 MiB card over UDP loopback and over the simulated FT library, in MB/s,
// beside the raw XMI streaming figure of the scripted unit (as bench_xmi
// measures it) taken in the same run; and the CPU of the whole session while
// it is linked and idle. Run it inside the network namespace:
// tests/netns/run-in-netns.sh build/bench/bench_session
#include "deliverables.h"
#include "kdrmain.h"
#include "simprogram.h"
#include "testdir.h"
#include "tguicmdqueue.h"
#include "tservicethread.h"
#include "ttransport.h"
#include "txmi.h"
#include "xmitestpeer.h"

#include "kdrglobals.h"
#include "tpublishedsettings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace xmitest;

namespace
{

// The card image written by CardFile and counted per save.
constexpr u64 kCardBytes = 64ull << 20;
// The address the scripted unit listens on in XmiStream; KdrSim gets the same address through
// --address.
constexpr u32 kUnit = Ip(127, 0, 0, 2);

// With CLOCK_PROCESS_CPUTIME_ID it sums the CPU time of all threads of this process.
double CpuSeconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// --- the raw XMI streaming figure, as bench_xmi takes it ---

constexpr u16 kStream = 0x7E; // test-only: stream n image messages

std::vector<u8> ImageData(u64 first, u32 blocks)
{
    // Laid out as the first block number in bytes 0 to 7 and the block count in bytes 8 to 11,
    // then blocks of 0x5A.
    std::vector<u8> d(KD_IMAGE_DATA_HEADER + size_t(blocks) * KD_BLOCK_SIZE, 0x5A);
    std::memcpy(d.data(), &first, 8);
    std::memcpy(d.data() + 8, &blocks, 4);
    return d;
}

void StreamUnit(XmiTestPeer& peer, const Packet& req)
{
    // Requests of other classes go to AnswerBasics so the session can be set up.
    if (req.h.cls != Xfc_KdrM) {
        AnswerBasics(peer, req);
        return;
    }
    if (req.h.function == kStream) {
        // One kStream request is answered with `argument` image events of 9 blocks each.
        auto d = ImageData(0, 9);
        for (u32 i = 0; i < req.h.argument; i++)
            peer.Event(XMI_ID_KDRM, Xfc_KdrM, Kd_ImageData, 0, d.data(), u32(d.size()));
    }
}

void XmiStream(benchmark::State& state)
{
    OsSocket socket = OsSocketCreate(OS_SOCK_DGRAM);
    // Port 0 binds to any free port on 127.0.0.1.
    if (socket == OS_INVALID_SOCKET || !OsSocketBind(socket, Ip(127, 0, 0, 1), 0)) {
        state.SkipWithError("no socket");
        return;
    }
    u64 bytes = 0;
    {
        XmiTestPeer peer;
        peer.onPacket = &StreamUnit;
        if (!peer.StartUdp(kUnit)) {
            state.SkipWithError("no scripted unit");
            return;
        }
        TTransport transport(TRANSPORT_UDP, nullptr, kUnit, socket, GuiCmdQueue);
        TXmi xmi(&transport);
        if (transport.TTransportStatus() != 0 || xmi.ConnectKdrMain() != 1) {
            state.SkipWithError("no session with the scripted unit");
            return;
        }
        const u32 messages = u32(state.range(0));
        std::vector<u8> buffer(XMI_MAX_RECEIVE);
        for (auto _ : state) {
            // A single post asks for all `messages` images, 2000 as registered.
            xmi.XmiPostMain(kStream, messages, nullptr, 0);
            for (u32 i = 0; i < messages; i++) {
                XmiHeader h;
                // XmiReceive rewrites length, so it is reset before each message.
                u32 length = XMI_MAX_RECEIVE;
                bool got = false;
                // Up to 50 receives of 100 ms each. Messages other than Kd_ImageData are skipped.
                for (int tries = 0; tries < 50 && !got; tries++)
                    got =
                        xmi.XmiReceive(h, buffer.data(), length, 100) && h.function == Kd_ImageData;
                if (!got) {
                    state.SkipWithError("image data stopped");
                    return;
                }
                // Payload only: with 9 blocks, that is 9 × KD_BLOCK_SIZE bytes.
                bytes += length - KD_IMAGE_DATA_HEADER;
            }
        }
        peer.Stop();
    }
    OsSocketClose(socket);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    // Empties GuiCmdQueue of what the transport posted so it does not carry into later benchmarks.
    TGuiCmdEvent e;
    while (GuiCmdQueue.Take(e))
        ;
}

// --- the session against KdrSim ---

// What the session posts, counted; the commands the bench waits for wake it.
class CountingPoster final : public TGuiCmdPoster
{
public:
    // Counts every code under the mutex, keeps the text of the latest Gc_OpStatus and wakes every
    // waiter.
    void Post(TGuiCmdCode code, const zString* text, const u32 (&)[6], const u32*, u32) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[code];
        if (code == Gc_OpStatus && text)
            lastStatus_ = text->GetPtr();
        changed_.notify_all();
    }
    // Counts only grow, so callers pass running totals, such as saves + 1. Returns false if the
    // count has not reached n within ms.
    bool Wait(TGuiCmdCode code, u32 n, int ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return counts_[code] >= n; });
    }
    u32 Count(TGuiCmdCode code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[code];
    }
    std::string LastStatus()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastStatus_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    u32 counts_[256] = {};
    std::string lastStatus_;
};

// Answers every session question with nothing or an empty snapshot, so the session needs no
// window.
class BenchUi final : public TSessionUi
{
public:
    TGuiCmdPoster& Poster() override { return poster; }
    bool SelectInterface(u32&, zString&, const zString&, u32) override { return false; }
    void ClearUnitList() override {}
    void AddUnitLine(const zString&) override {}
    i32 ChooseUnit(bool, bool&) override { return 0; }
    void SetChosenUnits(const std::vector<zString>&, i32) override {}
    void OpenInterrogation() override {}
    bool InterrogationVisible() override { return true; }
    void SetInterrogationLine(i32, const zString&, i32) override {}
    void CloseErrorBoxes() override {}
    KdrConfigSnapshot ConfigSnapshot() override { return {}; }
    KdrIpSnapshot IpSnapshot() override { return {}; }
    void ShowWarning(const zString&) override {}

    CountingPoster poster;
};

std::string CardFile(const TestDir& dir)
{
    const std::string path = dir.Path() + "/card.img";
    std::vector<u8> block(1 << 20);
    // 64 blocks of 1 MiB, each with the byte pattern i × 7 modulo 256. If the open or a write
    // fails, the file stays short and its path is still returned.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<u8>(i * 7);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (u64 done = 0; fd >= 0 && done < kCardBytes; done += block.size())
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            break;
    if (fd >= 0)
        close(fd);
    return path;
}

// A linked session with the program, over USB or UDP.
struct Linked {
    // The destructor stops the session before KdrSim, and dir, declared first, is removed last.
    TestDir dir{"benchsession"};
    BenchUi ui;
    std::unique_ptr<SimProgram> sim;
    std::unique_ptr<TServiceThread> session;
    std::string card;

    bool Open(bool usb, bool withCard)
    {
        // Resets the globals a previous Linked may have changed.
        AppClosing = 0;
        InterfaceChanged = 0;
        PublishedSettings.lapdLog = false;
        std::vector<std::string> args = {"--discovery-port", "0"};
        if (withCard) {
            card = CardFile(dir);
            args.insert(args.end(), {"--image", card});
        }
        if (usb) {
            const std::string socket = dir.Path() + "/unit.sock";
            // In USB mode KdrSim gets no address and serves the socket that the simulated FT
            // library's device list names.
            setenv("KDR_FTDI_LIBRARY", (DeliverablesDir() + "libVokFtdiSim.so").c_str(), 1);
            setenv("KDR_FTDI_SIM_DEVICES", ("BENCH01|KDR Duplicator|" + socket).c_str(), 1);
            args.insert(args.end(), {"--address", "none", "--ftdi", socket});
        } else {
            args.insert(args.end(), {"--address", "127.0.0.2"});
        }
        args.push_back("--quiet");
        sim = std::make_unique<SimProgram>(args);
        if (!sim->Started())
            return false;
        // A fixed pause for KdrSim to open its sockets; Started does not cover this.
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // its sockets
        // These globals are set before the service thread is created.
        InterfaceType = usb ? kInterfaceUsb : kInterfaceUdpHost;
        SetHostAddress("127.0.0.2");
        TSessionConfig config;
        config.bindAddress = Ip(127, 0, 0, 1);
        session = std::make_unique<TServiceThread>(false, ui, nullptr, config);
        // The link counts as up at the first Gc_Configuration, allowed up to 30 s.
        return ui.poster.Wait(Gc_Configuration, 1, 30000);
    }
    ~Linked()
    {
        if (session) {
            // The session thread is stopped and joined before KdrSim goes away, so it never runs
            // against a vanished unit.
            session->Terminate();
            session->WaitFor();
        }
        session.reset();
        sim.reset();
        unsetenv("KDR_FTDI_SIM_DEVICES");
    }
};

void ImageSave(benchmark::State& state, bool usb)
{
    Linked link;
    if (!link.Open(usb, true)) {
        state.SkipWithError("no session with KdrSim");
        return;
    }
    u32 saves = 0;
    for (auto _ : state) {
        // Each save first waits for the master card's answer, then sets the range to the whole
        // image. Only the transfer after that is timed.
        link.session->RequestMasterImageSave();
        if (!link.ui.poster.Wait(Gc_MasterCardInfo, saves + 1, 10000)) {
            state.SkipWithError("no master card answer");
            return;
        }
        link.session->SetImageRange(0, link.session->GetImageEnd());
        const auto t0 = std::chrono::steady_clock::now();
        link.session->RequestMasterImageFile((link.dir.Path() + "/master.img").c_str());
        // The nth save waits for the nth Gc_ImageSaveEnded, for up to ten minutes.
        if (!link.ui.poster.Wait(Gc_ImageSaveEnded, ++saves, 600000)) {
            state.SkipWithError("the save did not end");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // The last status text must contain "completed"; otherwise the run is skipped with that
        // text.
        if (link.ui.poster.LastStatus().find("completed") == std::string::npos) {
            state.SkipWithError(link.ui.poster.LastStatus().c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCardBytes));
    // With manual time, the rate divides by the summed transfer times. For example, 2 saves of
    // 67,108,864 bytes in 4 s give about 33.6 MB/s.
    state.counters["MB/s"] = benchmark::Counter(double(state.iterations() * kCardBytes) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void ImageSaveUdp(benchmark::State& state)
{
    ImageSave(state, false);
}
void ImageSaveUsb(benchmark::State& state)
{
    ImageSave(state, true);
}

// Every thread of this process is the session's (the unit is another
// process): the service thread, the link thread, the watchdog.
void IdleSessionCpu(benchmark::State& state)
{
    Linked link;
    // Over UDP and without a card.
    if (!link.Open(false, false)) {
        state.SkipWithError("no session with KdrSim");
        return;
    }
    double percent = 0;
    for (auto _ : state) {
        const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // For example, 0.05 s of CPU over 5.0 s of wall time gives 1%. Only the last iteration's
        // figure is kept.
        percent = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / wall * 100;
    }
    state.counters["session_cpu_%"] = percent;
}

} // namespace

// 2000 image messages are requested per iteration.
BENCHMARK(XmiStream)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Two saves each, with manual time, so starting KdrSim and the card answer stay out of the figure.
BENCHMARK(ImageSaveUdp)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ImageSaveUsb)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
// One 5-second sample of the idle session.
BENCHMARK(IdleSessionCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
