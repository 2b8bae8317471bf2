// VokXLoad as a process against the simulated unit's loader side: over a
// pseudo-terminal (KDR_COM<n>) and over the simulated FT library by number
// and by serial. The manager's own command lines end with the module in the
// unit byte for byte; the unit's faults end the run as they must, with the
// manager-mode lines on standard error and the exit codes.
#include "childprocess.h"
#include "deliverables.h"
#include "imagebuilder.h"
#include "simxmodemport.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The loader's /Com:4 resolves through KDR_COM4 to the unit's pseudo-terminal.
constexpr int kCom = 4;

// Keeps the lines of standard error that start with the letter, such as 'L' for the progress
// lines.
std::vector<std::string> Letters(const std::string& err, char letter)
{
    std::vector<std::string> out;
    for (const std::string& line : Lines(err))
        if (!line.empty() && line[0] == letter)
            out.push_back(line);
    return out;
}

std::vector<u8> Bytes(const std::string& s)
{
    return std::vector<u8>(s.begin(), s.end());
}

// The image holds two modules: 40 blocks of 128 (5120 bytes), then 72 blocks (9216 bytes) filled
// with 0x33.
class SimXLoad : public testing::Test
{
protected:
    TestDir dir{"simxload"};
    SimXmodemPortConfig config;
    std::unique_ptr<SimXmodemPort> unit;
    std::string image;
    std::string module0, module1;

    void SetUp() override
    {
        ModuleSpec a;
        a.size = a.bytes = 128 * 40;
        ModuleSpec b;
        b.size = b.bytes = 128 * 72;
        b.fill = 0x33;
        module0 = MakeModule(a);
        module1 = MakeModule(b);
        image = dir.Path() + "/fw.xmd";
        std::ofstream(image, std::ios::binary) << module0 + module1;
        // Serves the unit over a pseudo-terminal, with a 200 ms reboot.
        config.pty = true;
        config.device.rebootMs = 200;
    }
    void Start()
    {
        unit = std::make_unique<SimXmodemPort>(config);
        ASSERT_TRUE(unit->Start()) << unit->LastError();
    }
    // Adds the KDR_COM4 mapping to the environment and allows the child 180 s.
    ChildResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {})
    {
        env.push_back("KDR_COM" + std::to_string(kCom) + "=" + unit->PtyPath());
        return RunChild(VOKXLOAD_PATH, args, env, "", 180000);
    }
    std::string Com() const { return "/Com:" + std::to_string(kCom); }
    // Gives an empty load when nothing is recorded, so later checks fail instead of reading past
    // the end.
    SimXmodemLoad Last() const
    {
        std::vector<SimXmodemLoad> loads = unit->Loads();
        return loads.empty() ? SimXmodemLoad{} : loads.back();
    }
    // Waits up to 5 s for the unit to reach the state.
    bool InState(SimSerialState s)
    {
        return unit->WaitFor([&] { return unit->State() == s; }, 5000);
    }
};

// In boot-block form, every line on standard error is a progress line, from 0% to 100%.
TEST_F(SimXLoad, ManagerBootBlockRunOverThePort)
{
    Start();
    ChildResult r = Run({Com(), "/MgrMode", "/BbkSig:30", "/ModIdx:0", "/PostInit:", image});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    SimXmodemLoad l = Last();
    EXPECT_EQ(l.end, SimXmodemEnd::kComplete);
    EXPECT_EQ(l.Module(), Bytes(module0));
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "L:  0%");
    EXPECT_EQ(lines.back(), "L:100%");
    EXPECT_EQ(Letters(r.err, 'L').size(), lines.size()) << r.err;
    EXPECT_NE(r.out.find("Waiting for the device reset ....................... Ok, Done."),
              std::string::npos)
        << r.out;
}

// First the reboot into setup mode, recorded with code SmRq; then each module loads as Data_D with
// a window of 10, and the unit returns to setup state after each.
TEST_F(SimXLoad, ManagerSetupModeFlowLoadsBothModules)
{
    Start();
    // The setup-mode entry: no progress lines at all.
    ChildResult entry = Run({Com(), "/BbkSig", "/RbtAc:SmRq", "/PostInit:", "/MgrMode"});
    ASSERT_EQ(entry.code, 0) << entry.out << entry.err;
    EXPECT_EQ(entry.err, "");
    ASSERT_FALSE(unit->RebootCodes().empty());
    EXPECT_EQ(unit->RebootCodes().back(), "SmRq");
    ASSERT_TRUE(InState(SimSerialState::kSetup));
    // Both modules with the window; the default /PostInit resets the AT
    // interpreter afterwards.
    const std::string* modules[] = {&module0, &module1};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ChildResult r = Run({Com(), "/Type:Data_D", "/NoAck:10", "/ModIdx:" + std::to_string(i),
                             "/MgrMode", image});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        SimXmodemLoad l = Last();
        EXPECT_EQ(l.end, SimXmodemEnd::kComplete);
        EXPECT_EQ(l.type, "Data_D");
        EXPECT_EQ(l.Module(), Bytes(*modules[i]));
        EXPECT_EQ(Letters(r.err, 'L').back(), "L:100%");
        // No line starting with 'P' may appear in these runs.
        EXPECT_TRUE(Letters(r.err, 'P').empty());
        ASSERT_TRUE(InState(SimSerialState::kSetup));
    }
}

// Each case sets one unit fault and runs module 1 in boot-block form; stats is the NAK:TMO:RES
// prefix expected after "counts are", e.g. two NAKs at block 3 give "2:0:0:".
TEST_F(SimXLoad, FaultsOfTheUnitInAFirmwareBootBlockRun)
{
    struct Case {
        const char* name;
        std::function<void(SimXmodemFaults&)> set;
        std::string window;
        int code;
        const char* errLine; // the F: or W: line expected (prefix)
        const char* stats;   // NAK:TMO:RES of a successful run
    };
    const Case cases[] = {
        {"nak twice", [](SimXmodemFaults& f) { f.nakAt = 3, f.nakTimes = 2; }, "0", 0, nullptr,
         "2:0:0:"},
        {"torn frame", [](SimXmodemFaults& f) { f.dropByteAt = 5; }, "0", 0, nullptr, "1:0:0:"},
        {"restart", [](SimXmodemFaults& f) { f.restartAt = 6; }, "10", 0,
         "W:Device requests loading re-start", "0:0:1:"},
        {"cancel", [](SimXmodemFaults& f) { f.cancelAt = 4; }, "0", 2,
         "F:Expected \"x(78h:120.),e(65h:101.),.(06h:6.),.(15h:21.),.(11h:17.)\", received "
         "\".(18h:24.)\", Msg=\"^X",
         nullptr},
        {"programming error", [](SimXmodemFaults& f) { f.progErrorAt = 4; }, "0", 2,
         "F:Data programing error: At address 00120000h expected 00h, received 5Ah", nullptr},
        {"device error", [](SimXmodemFaults& f) { f.devErrorAt = 4; }, "0", 2,
         "F:Device error:    A:00001000, D:00000000, T:00100010, C:00000003, S:00000000", nullptr},
        {"retransmit limit", [](SimXmodemFaults& f) { f.nakAt = 2, f.nakTimes = 1000; }, "0", 2,
         "F:Re-transmit limit: > 100. times of block send", nullptr},
        {"nak inside the window", [](SimXmodemFaults& f) { f.nakAt = 20; }, "10", 2,
         "F:Delayed ACK: NAK instead", nullptr},
        {"hardware mismatch", [](SimXmodemFaults& f) { f.keyCheck = SimKeyCheck::kMismatch; }, "0",
         2, "F:Hardware/Firmware [Version] mismatch!", nullptr},
        {"final checksum", [](SimXmodemFaults& f) { f.finalBad = true; }, "0", 2,
         "F:ROM image was changed or corrupt", nullptr},
        {"silent loader", [](SimXmodemFaults& f) { f.silent = true; }, "0", 2,
         "F:Timeout to receive byte from the device", nullptr},
    };
    // One unit serves all cases: its faults are replaced before each, and each run starts only
    // once the unit is in firmware state.
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimXmodemFaults faults;
        c.set(faults);
        unit->SetFaults(faults);
        ASSERT_TRUE(InState(SimSerialState::kFirmware));
        ChildResult r = Run(
            {Com(), "/MgrMode", "/BbkSig", "/ModIdx:1", "/NoAck:" + c.window, "/PostInit:", image});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // The expected line is matched as a prefix: rfind with position 0 finds it only at the
        // start of a line.
        if (c.errLine) {
            bool found = false;
            for (const std::string& line : Lines(r.err))
                found = found || line.rfind(c.errLine, 0) == 0;
            EXPECT_TRUE(found) << r.err;
        }
        if (c.code == 0) {
            EXPECT_EQ(Last().Module(), Bytes(module1));
            EXPECT_NE(r.out.find(std::string("counts are ........... ") + c.stats),
                      std::string::npos)
                << r.out;
        } else {
            // Back to the firmware for the next case.
            unit->Reboot(SimSerialState::kFirmware);
        }
    }
}

// The same unit, reached through the simulated FT library instead of a pseudo-terminal.
class SimXLoadUsb : public SimXLoad
{
protected:
    void SetUp() override
    {
        SimXLoad::SetUp();
        config.pty = false;
        config.ftdiSocket = dir.Path() + "/ft.sock";
    }
    std::vector<std::string> Env() const
    {
        // Points the loader at the simulated library and declares one device entry, '|'-separated,
        // whose serial KDR0042 is what /UsbSn selects.
        return {"KDR_FTDI_LIBRARY=" + DeliverablesDir() + "libVokFtdiSim.so",
                "KDR_FTDI_SIM_DEVICES=KDR0042|KDR Duplicator|" + config.ftdiSocket};
    }
    ChildResult RunUsb(const std::vector<std::string>& args)
    {
        return RunChild(VOKXLOAD_PATH, args, Env(), "", 180000);
    }
};

TEST_F(SimXLoadUsb, ManagerSetupFlowBySerial)
{
    Start();
    ChildResult entry = RunUsb({"/UsbSn:KDR0042", "/BbkSig", "/RbtAc:SmRq", "/PostInit:"});
    ASSERT_EQ(entry.code, 0) << entry.out << entry.err;
    ASSERT_TRUE(InState(SimSerialState::kSetup));
    ChildResult r = RunUsb({"/UsbSn:KDR0042", "/Type:Data_D", "/NoAck:10", "/ModIdx:1", "/MgrMode",
                            "/PostInit:", image});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(Last().Module(), Bytes(module1));
    EXPECT_EQ(Last().end, SimXmodemEnd::kComplete);
}

// Opens the device by number 0 and sends the DTR signature; the unit must count at least one.
TEST_F(SimXLoadUsb, ByNumberZeroWithTheDtrSignature)
{
    Start();
    ChildResult r = RunUsb({"/UsbF:0", "/DtrSig", "/BbkSig", "/ModIdx:0", "/PostInit:", image});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Opening FTDI USB device #0"), std::string::npos);
    EXPECT_NE(r.out.find("Generating DTR signature ..."), std::string::npos);
    EXPECT_GE(unit->DtrSignatures(), 1u);
    EXPECT_EQ(Last().Module(), Bytes(module0));
}

// With callUnplugs set, the run still exits with 0 and prints ", Code=", but never starts loading
// and the unit records no load.
TEST_F(SimXLoadUsb, UnitDroppingOffTheBusEndsWithoutLoading)
{
    config.device.callUnplugs = true;
    Start();
    ChildResult r = RunUsb({"/UsbSn:KDR0042", "/BbkSig", "/MgrMode", image});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(", Code="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Loading main code"), std::string::npos);
    EXPECT_TRUE(unit->Loads().empty());
}

} // namespace
