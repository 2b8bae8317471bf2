// The unit's loader side on real lines: a pseudo-terminal reached through
// zSio and KDR_COM<n>, the simulated FT library reached through zUsbF, and
// the program KdrSim with its options.
#include "deliverables.h"
#include "simprocess.h"
#include "simxmodemport.h"
#include "xmodemsender.h"
#include "zduplexat.h"
#include "zsio.h"
#include "zusbf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace
{

// Runs the loader side behind real line drivers. There are three set-ups: a SimXmodemPort serving
// a pseudo-terminal that zSio opens through KDR_COM<n>, the same port behind a socket named to the
// simulated library that zUsbF loads, and the KdrSim program run as a child with xmodem options.
// Fixtures point the drivers at the port through environment variables and clear them afterwards.
// XmSender then runs over the opened driver. The port answers on its own, so its records are
// polled with WaitFor under a time limit rather than read at once.
void IgnoreCode(u8) {}

// The channel undoes the unit's DLE escaping, as a loader's does.
void Prepare(zDuplex& ch)
{
    ch.quiet = 1;
    // Codes that the channel takes out of the stream are thrown away, since these tests check only
    // the load.
    ch.onDleCode = IgnoreCode;
}

bool Complete(const SimXmodemPort& port, u32 loads)
{
    // A successful send does not mean the port has stored the load yet. This waits up to 5 s for
    // at least loads records, with the newest one complete.
    return port.WaitFor(
        [&] {
            std::vector<SimXmodemLoad> l = port.Loads();
            return l.size() >= loads && l.back().end == SimXmodemEnd::kComplete;
        },
        5000);
}

class PtyLine : public ::testing::Test
{
protected:
    // Clears the variable so that no later test's port 9 reaches a pty that no longer exists.
    void TearDown() override { unsetenv("KDR_COM9"); }
    // zSio's port 9 opens whatever path KDR_COM9 names.
    void Point(const std::string& path) { setenv("KDR_COM9", path.c_str(), 1); }
};

TEST_F(PtyLine, LoadsInBothFormsAcrossOpens)
{
    for (bool arm : {false, true}) {
        SCOPED_TRACE(arm ? "arm" : "own");
        SimXmodemPortConfig pc;
        pc.pty = true;
        pc.device.start = arm ? SimSerialState::kArmLoader : SimSerialState::kLoader;
        pc.device.requestMs = 200;
        SimXmodemPort port(pc);
        ASSERT_TRUE(port.Start()) << port.LastError();
        Point(port.PtyPath());
        // The unit's requests while nobody has the port open are lost, and a
        // second loader run finds the unit ready again.
        usleep(300000);
        for (u32 run = 1; run <= 2; run++) {
            const std::vector<u8> m = XmModule(128 * (30 + run));
            zSio sio;
            Prepare(sio);
            // The port is opened again in each run, and the unit must be ready each time.
            ASSERT_EQ(sio.Open(9, 1152), 1u) << sio.errText.GetPtr();
            XmSendResult r = XmSender(sio, arm).Load(m);
            ASSERT_TRUE(r.ok) << r.why;
            ASSERT_TRUE(Complete(port, run));
            const SimXmodemLoad l = port.Loads().back();
            // ARM form stores the module without its first 128-byte block.
            if (arm)
                EXPECT_EQ(l.data, std::vector<u8>(m.begin() + 128, m.end()));
            else
                EXPECT_EQ(l.Module(), m);
            sio.Close();
        }
    }
}

TEST_F(PtyLine, SetupModeOverThePort)
{
    SimXmodemPortConfig pc;
    pc.pty = true;
    pc.device.start = SimSerialState::kSetup;
    SimXmodemPort port(pc);
    ASSERT_TRUE(port.Start()) << port.LastError();
    Point(port.PtyPath());
    zSio sio;
    Prepare(sio);
    ASSERT_EQ(sio.Open(9, 1152), 1u);
    // The probe of the manager's setup flow, then InitModem's dialogue.
    EXPECT_EQ(sio.DetectModem(1000), 0u) << sio.lastReply.GetPtr();
    InitModem(sio, 1);
    sio.Command("ATX");
    // The port changes state on its own, so the test polls for the firmware for up to 2 s.
    EXPECT_TRUE(port.WaitFor([&] { return port.State() == SimSerialState::kFirmware; }, 2000));
}

class FtdiLine : public ::testing::Test
{
protected:
    std::string dir, socket;
    void SetUp() override
    {
        // A fresh directory for each test holds the socket that the port and the simulated library
        // share.
        char d[] = "/tmp/kdr-xmodemftdi-XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir = d;
        socket = dir + "/xmodem.sock";
        setenv("KDR_FTDI_LIBRARY", (DeliverablesDir() + "libVokFtdiSim.so").c_str(), 1);
        // One simulated device given as serial|description|socket; Open finds it by the serial
        // XSIM0001.
        setenv("KDR_FTDI_SIM_DEVICES", ("XSIM0001|KDR Duplicator|" + socket).c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KDR_FTDI_SIM_DEVICES");
        // rmdir removes the directory only if it is empty.
        rmdir(dir.c_str());
    }
    static u32 Open(zUsbF& u)
    {
        Prepare(u);
        // The serial string is passed by address, together with the by-serial flag.
        return u.Open(reinterpret_cast<uintptr_t>("XSIM0001"), ZU_USBF_BY_SERIAL);
    }
};

TEST_F(FtdiLine, DtrSignatureThenLoad)
{
    SimXmodemPortConfig pc;
    pc.ftdiSocket = socket;
    SimXmodemPort port(pc);
    ASSERT_TRUE(port.Start()) << port.LastError();
    zUsbF u;
    ASSERT_EQ(Open(u), 1u) << u.errText.GetPtr();
    // One pass of the loader's signature.
    u.DropDtr(0);
    u.DropBreak(1);
    u.DropBreak(0);
    u.DropDtr(1);
    u.DropBreak(1);
    u.DropBreak(0);
    XmSender s(u, false);
    std::string ack;
    // Collects at most six bytes and stops early when Get returns a negative value after 2 s of
    // silence.
    for (int b; ack.size() < 6 && (b = s.Get(2000)) >= 0;)
        ack.push_back(static_cast<char>(b));
    EXPECT_EQ(ack, kVokDtrSignatureAck);
    EXPECT_EQ(port.DtrSignatures(), 1u);
    const std::vector<u8> m = XmModule(128 * 64);
    XmSendResult r = s.Load(m);
    ASSERT_TRUE(r.ok) << r.why;
    ASSERT_TRUE(Complete(port, 1));
    EXPECT_EQ(port.Loads().back().Module(), m);
}

TEST_F(FtdiLine, CallThatDropsTheUnitOffTheBus)
{
    SimXmodemPortConfig pc;
    pc.ftdiSocket = socket;
    pc.device.callUnplugs = true;
    pc.device.rebootMs = 300;
    SimXmodemPort port(pc);
    ASSERT_TRUE(port.Start()) << port.LastError();
    {
        zUsbF u;
        ASSERT_EQ(Open(u), 1u) << u.errText.GetPtr();
        // A burst of fill bytes counts as a call, which with callUnplugs drops the unit off the
        // bus.
        const std::string burst(1024, static_cast<char>(kVokBootBlockFill));
        u.Write(burst.data(), static_cast<u32>(burst.size()), 1, 2000);
        u8 b[64];
        // Reads up to 50 times until the driver reports an error code.
        for (int i = 0; i < 50 && !u.GetErrorCode(); i++)
            u.Read(b, sizeof b, 3, 50);
        EXPECT_NE(u.GetErrorCode(), 0u) << "the read sees the device gone";
    }
    // Back after the reboot, in setup mode.
    ASSERT_TRUE(port.WaitFor([&] { return port.State() == SimSerialState::kSetup; }, 3000));
    zUsbF again;
    ASSERT_EQ(Open(again), 1u) << again.errText.GetPtr();
    EXPECT_EQ(again.DetectModem(1000), 0u);
    // Both the first open and the one after the reboot are counted.
    EXPECT_EQ(port.FtdiOpens(), 2u);
}

// KdrSim itself: the pty line and bad option values.
TEST(KdrSimXmodem, PtyOptionServesALoad)
{
    // No address, a pty line, a start in setup mode, and NAKs at block 2 sent twice.
    SimProcess sim({"--address", "none", "--xmodem-pty", "--xmodem-start", "setup", "--xmodem-nak",
                    "2", "--xmodem-nak-times", "2"});
    ASSERT_TRUE(sim.Started());
    std::string path;
    // Polls the output up to 100 times for a complete "xmodem pty <path>" line; 11 is the length
    // of "xmodem pty ".
    for (int i = 0; i < 100 && path.empty(); i++) {
        const std::string& out = sim.Output(50);
        size_t at = out.find("xmodem pty ");
        size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end != std::string::npos)
            path = out.substr(at + 11, end - at - 11);
    }
    ASSERT_FALSE(path.empty()) << sim.Output();
    setenv("KDR_COM8", path.c_str(), 1);
    {
        zSio sio;
        Prepare(sio);
        ASSERT_EQ(sio.Open(8, 1152), 1u);
        EXPECT_EQ(sio.DetectModem(1000), 0u);
        // The pre-request of a module run, then the load.
        sio.Write("AATL0=Data_D\r\n", 14, 0, 0);
        const std::vector<u8> m = XmModule(128 * 16);
        XmSendResult r = XmSender(sio, false).Load(m);
        ASSERT_TRUE(r.ok) << r.why;
        // The two NAKs come from --xmodem-nak-times 2.
        EXPECT_EQ(r.naks, 2u);
        XmSender s(sio, false);
        std::string end;
        for (int b; end.size() < 10 && (b = s.Get(2000)) >= 0;)
            end.push_back(static_cast<char>(b));
        EXPECT_EQ(end, "LOAD_END\r\n");
    }
    unsetenv("KDR_COM8");
    EXPECT_EQ(sim.Wait(true), 0);
    // 16 blocks of 128 bytes give the 2048 bytes that the program reports.
    EXPECT_NE(sim.Output().find("load complete, 2048 bytes"), std::string::npos) << sim.Output();
}

TEST(KdrSimXmodem, BadValuesEndWithAMessage)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{"--xmodem-nak", "0"}, "--xmodem-nak takes 1 to 16777215, not 0"},
        {{"--xmodem-drop-offset", "1"}, "--xmodem-drop-offset takes 2 to 132, not 1"},
        {{"--xmodem-gap-ms", "x"}, "a number must follow --xmodem-gap-ms"},
        {{"--xmodem-start", "boot"},
         "--xmodem-start takes firmware, setup, loader or arm, not boot"},
        {{"--xmodem-key", "maybe"}, "--xmodem-key takes accept"},
        {{"--xmodem-code", "16"}, "--xmodem-code takes 1 to 255 but"},
        {{"--xmodem-ftdi"}, "a value must follow --xmodem-ftdi"},
        {{"--xmodem-bogus"}, "unknown option --xmodem-bogus"},
    };
    // Every bad value must end the program with exit code 1. The message is matched as a
    // substring, so some rows give only its start.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        SimProcess sim(row.args);
        ASSERT_TRUE(sim.Started());
        EXPECT_EQ(sim.Wait(false), 1);
        EXPECT_NE(sim.Output().find(row.message), std::string::npos) << sim.Output();
    }
}

} // namespace
