// VokXLoad through the remote COM port proxy (KdrRmtCom) on 127.0.0.1: the
// proxy forwards the SIO emulation's serial data to a pseudo-terminal whose
// far end a scripted device serves, or to the simulated unit's stream
// socket.
#include "childprocess.h"
#include "imagebuilder.h"
#include "ptypeer.h"
#include "simxmodemport.h"
#include "socatpair.h"
#include "testdir.h"
#include "vokdevice.h"
#include "xmpeer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

// KdrRmtCom serving one client; the port it listens on.
std::string StartProxy(const std::string& local, Spawned& proxy)
{
    // The proxy's standard input and error go to /dev/null; its standard output is a pipe (-2), so
    // that the banner can be read.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    proxy =
        SpawnProgram(KDRRMTCOM_PATH, {"--port", "0", "--local", local, "--once"}, null, -2, null);
    close(null);
    std::string banner;
    // Waits up to 10 s for the first newline; the port is the text between the last ':' and the
    // first newline, and "" signals failure to the caller.
    if (!ReadUntil(proxy.out, banner, "\n", 10000))
        return "";
    size_t colon = banner.rfind(':');
    if (colon == std::string::npos)
        return "";
    return banner.substr(colon + 1, banner.find('\n') - colon - 1);
}

TEST(VokXLoadRmtC, BootBlockFlowThroughTheProxy)
{
    TestDir dir("vokxload-rmtc");
    ModuleSpec spec;
    spec.size = spec.bytes = 3072;
    std::string module = MakeModule(spec);
    std::string image = dir.Path() + "/fw.xmd";
    std::ofstream(image, std::ios::binary) << module;

    XmPeer loader;
    // The scripted loader's reply once the transfer ends.
    loader.finalAnswer = std::string("Ff\x06") + "LOAD_END\r\n";
    // Counts boot-block fill bytes from the loader; the 11520th triggers a single answer of ten
    // "BBK\x07" groups, and every other byte goes on to the XModem peer.
    size_t fill = 0;
    bool answered = false;
    PtyPeer pty;
    ASSERT_TRUE(pty.Ok());
    pty.Start([&](const std::string& bytes) {
        std::string out, rest;
        for (char c : bytes) {
            if (!answered && static_cast<uint8_t>(c) == kVokBootBlockFill) {
                if (++fill == 11520) {
                    answered = true;
                    for (int i = 0; i < 10; ++i)
                        out += std::string("BBK\x07", 4);
                }
                continue;
            }
            rest += c;
        }
        return out + loader.Take(rest);
    });

    Spawned proxy;
    std::string port = StartProxy(pty.Path(), proxy);
    ASSERT_FALSE(port.empty());

    ChildResult r = RunChild(
        VOKXLOAD_PATH,
        {"/RmtC:127.0.0.1:" + port, "/MgrMode", "/BbkSig:30", "/ModIdx:0", "/PostInit:", image}, {},
        "", 120000);
    // The proxy was started with --once, so it ends with the loader's connection; it is reaped and
    // its pipe closed before the checks.
    WaitProgram(proxy.pid, 10000);
    close(proxy.out);
    pty.Stop();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Opening TCP \"127.0.0.1:" + port + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ok, Done."), std::string::npos) << r.out;
    // Starts from the first frame, then appends only frames numbered 2, 3, … in order, so
    // retransmitted frames are skipped; 3072 bytes are 24 frames, well short of the 8-bit number
    // wrapping.
    ASSERT_FALSE(loader.frames.empty());
    std::string data = loader.frames[0].data;
    uint8_t expect = 2;
    for (size_t i = 1; i < loader.frames.size(); ++i)
        if (loader.frames[i].number == expect) {
            data += loader.frames[i].data;
            ++expect;
        }
    EXPECT_EQ(data, module);
}

// The simulated unit listens on a Unix socket, which the proxy reaches through the "unix:" prefix.
TEST(VokXLoadRmtC, ManagerRunsAgainstTheSimulatedUnit)
{
    TestDir dir("vokxload-rmtc-sim");
    ModuleSpec spec;
    spec.size = spec.bytes = 128 * 50;
    std::string module = MakeModule(spec);
    std::string image = dir.Path() + "/fw.xmd";
    std::ofstream(image, std::ios::binary) << module;
    SimXmodemPortConfig config;
    config.unixSocket = dir.Path() + "/line.sock";
    config.device.rebootMs = 200;
    SimXmodemPort unit(config);
    ASSERT_TRUE(unit.Start()) << unit.LastError();

    // The setup-mode entry, then the windowed load, each through a proxy of
    // its own (it serves one client).
    const std::vector<std::vector<std::string>> runs = {
        {"/BbkSig", "/RbtAc:SmRq", "/PostInit:", "/MgrMode"},
        {"/Type:Data_D", "/NoAck:10", "/ModIdx:0", "/MgrMode", image},
    };
    // Each run gets a fresh proxy, since a proxy serves one client; the second run waits until the
    // unit is in setup state.
    for (const std::vector<std::string>& switches : runs) {
        if (&switches != &runs[0])
            ASSERT_TRUE(unit.WaitFor([&] { return unit.State() == SimSerialState::kSetup; }, 5000));
        Spawned proxy;
        std::string port = StartProxy("unix:" + config.unixSocket, proxy);
        ASSERT_FALSE(port.empty());
        std::vector<std::string> args = {"/RmtC:127.0.0.1:" + port};
        args.insert(args.end(), switches.begin(), switches.end());
        ChildResult r = RunChild(VOKXLOAD_PATH, args, {}, "", 120000);
        WaitProgram(proxy.pid, 10000);
        close(proxy.out);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
    std::vector<SimXmodemLoad> loads = unit.Loads();
    ASSERT_FALSE(loads.empty());
    // 50 blocks of 128 (6400 bytes) must arrive complete and byte for byte.
    EXPECT_EQ(loads.back().end, SimXmodemEnd::kComplete);
    EXPECT_EQ(loads.back().Module(), std::vector<u8>(module.begin(), module.end()));
}

} // namespace
