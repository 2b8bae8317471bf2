// The COM and USB updates end to end: the worker with its real loader runs
// and channels starts the real VokXLoad against the simulated unit's loader
// side, over a pseudo-terminal (COM) and over the simulated FT library
// (USB), and probes and resets the unit itself between the runs. Each module
// must arrive byte for byte. The flows' fixed waits are shortened.
#include "deliverables.h"
#include "imagebuilder.h"
#include "simxmodemport.h"
#include "testdir.h"
#include "tupdateworker.h"
#include "updatetestutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

using updatetest::RecordingView;

// Runs the update worker's COM and USB flows against a SimXmodemPort and checks what the simulated
// unit received. The fixture builds a two-module image file, fw.xmd, and links VokXLoad into the
// folder the flows are given. Each test starts the unit and sets KDR_COM7 to its pseudo-terminal
// path (or, for USB, sets the FT library and device list). It then runs one flow and compares the
// final status, the completed loads and the AT commands the unit saw. kCom must stay 7 to match
// the KDR_COM7 name set and cleared here.
const u32 kCom = 7;
const char kSerial[] = "XSIM0001";

// The flows' waits of seconds, cut to a few hundred milliseconds: the
// simulated unit reboots at once.
class ShortClock : public TUpdateClock
{
public:
    void Sleep(u32 ms) override
    {
        slept.push_back(ms);
        // Records the requested wait before capping it at 200 ms, so a test can still check the
        // flow's original waits, as the USB test does with clock.slept.
        TUpdateClock::Sleep(std::min<u32>(ms, 200));
    }
    std::vector<u32> slept;
};

class XloadUpdate : public testing::Test
{
protected:
    TestDir dir{"kdr-xloadupdate"};
    RecordingView view;
    TLoaderRunner runner;
    TUpdateNet net;
    TUpdateChannels channels;
    ShortClock clock;
    TUpdateWorker worker{view, runner, net, channels, clock};
    std::string os, ap, image;

    void SetUp() override
    {
        // Folder() hands this directory to the flows, so VokXLoad must sit in it; symlink fails if
        // the name already exists.
        ASSERT_EQ(0, symlink(VOKXLOAD_PATH, (dir.Path() + "/VokXLoad").c_str()));
        ModuleSpec m0, m1;
        // 40 blocks of 128 bytes gives 5120; module 1 below is 65 × 128 = 8320, also a whole
        // number of 128-byte blocks.
        m0.size = m0.bytes = 128 * 40;
        m0.build = 201;
        m1.size = m1.bytes = 128 * 65;
        m1.build = 202;
        m1.fill = 0x77;
        os = MakeModule(m0);
        ap = MakeModule(m1);
        image = dir.Path() + "/fw.xmd";
        // The two modules go back to back, OS first and AP second; the tests expect them to arrive
        // in that order.
        std::ofstream(image, std::ios::binary) << os << ap;
    }
    void TearDown() override
    {
        // Cleared after each test so a later test does not inherit a port path or a device list.
        unsetenv("KDR_COM7");
        unsetenv("KDR_FTDI_SIM_DEVICES");
    }
    // The folder is passed with a trailing separator.
    zString Folder() const { return (dir.Path() + "/").c_str(); }
    std::string Calls() const
    {
        std::string all;
        // The const_cast is needed because RecordingView::Calls is not const; it takes the view's
        // mutex.
        for (const std::string& c : const_cast<RecordingView&>(view).Calls())
            all += c + "\n";
        return all;
    }
};

std::vector<u8> Bytes(const std::string& s)
{
    return std::vector<u8>(s.begin(), s.end());
}

TEST_F(XloadUpdate, ComSetupModeLoadsBothModulesAndResets)
{
    SimXmodemPortConfig pc;
    pc.pty = true;
    SimXmodemPort unit(pc);
    ASSERT_TRUE(unit.Start()) << unit.LastError();
    setenv("KDR_COM7", unit.PtyPath().c_str(), 1);

    ASSERT_EQ(1u, worker.CheckComPort(kCom)) << view.LastStatus();
    worker.UpdateFlowComSetup(kCom, Folder(), image.c_str());
    EXPECT_EQ("Firmware updated successfully.", view.LastStatus()) << Calls();
    const std::vector<SimXmodemLoad> loads = unit.Loads();
    std::vector<std::vector<u8>> modules;
    for (const SimXmodemLoad& l : loads)
        if (l.end == SimXmodemEnd::kComplete && l.rebootCode.empty())
            modules.push_back(l.Module());
    ASSERT_EQ(2u, modules.size()) << Calls();
    EXPECT_TRUE(modules[0] == Bytes(os));
    EXPECT_TRUE(modules[1] == Bytes(ap));
    const std::vector<std::string> at = unit.AtCommands();
    // ATX must appear among the commands; the unit is then given up to 3000 ms to report the
    // firmware state.
    EXPECT_NE(at.end(), std::find(at.begin(), at.end(), "ATX"));
    EXPECT_TRUE(unit.WaitFor([&] { return unit.State() == SimSerialState::kFirmware; }, 3000));
}

TEST_F(XloadUpdate, ComBootBlockLoadsTheOs)
{
    SimXmodemPortConfig pc;
    pc.pty = true;
    SimXmodemPort unit(pc);
    ASSERT_TRUE(unit.Start()) << unit.LastError();
    setenv("KDR_COM7", unit.PtyPath().c_str(), 1);

    worker.UpdateFlowComBootBlock(kCom, Folder(), image.c_str());
    EXPECT_EQ(
        "OS updated successfully.\r\nPlease do a full firmware upgrade using UDP or Setup Mode",
        view.LastStatus())
        << Calls();
    const std::vector<SimXmodemLoad> loads = unit.Loads();
    ASSERT_FALSE(loads.empty());
    EXPECT_TRUE(loads.back().Module() == Bytes(os));
}

TEST_F(XloadUpdate, AFailingModule0StopsTheComFlow)
{
    SimXmodemPortConfig pc;
    pc.pty = true;
    pc.device.start = SimSerialState::kSetup;
    pc.device.faults.cancelAt = 3;
    SimXmodemPort unit(pc);
    ASSERT_TRUE(unit.Start()) << unit.LastError();
    setenv("KDR_COM7", unit.PtyPath().c_str(), 1);

    worker.UpdateFlowComSetup(kCom, Folder(), image.c_str());
    // find returning 0 means the last status begins with "Error: ".
    EXPECT_EQ(0u, view.LastStatus().find("Error: ")) << Calls();
    const std::vector<std::string> statuses = view.Statuses();
    // With module 0 cancelled by the fault at 3, the flow must stop before any reset: there is no
    // reset status and no ATX reaches the unit.
    EXPECT_EQ(statuses.end(), std::find(statuses.begin(), statuses.end(), "Resetting device..."));
    const std::vector<std::string> at = unit.AtCommands();
    EXPECT_EQ(at.end(), std::find(at.begin(), at.end(), "ATX"));
}

TEST_F(XloadUpdate, UsbSetupModeOverTheSimulatedFtLibrary)
{
    const std::string socket = dir.Path() + "/unit.sock";
    setenv("KDR_FTDI_LIBRARY", (DeliverablesDir() + "libVokFtdiSim.so").c_str(), 1);
    setenv("KDR_FTDI_SIM_DEVICES", (std::string(kSerial) + "|KDR Duplicator|" + socket).c_str(), 1);
    SimXmodemPortConfig pc;
    pc.ftdiSocket = socket;
    SimXmodemPort unit(pc);
    ASSERT_TRUE(unit.Start()) << unit.LastError();

    worker.UpdateFlowUsbSetup(Folder(), image.c_str(), kSerial);
    EXPECT_EQ("Firmware updated successfully.", view.LastStatus()) << Calls();
    std::vector<std::vector<u8>> modules;
    for (const SimXmodemLoad& l : unit.Loads())
        if (l.end == SimXmodemEnd::kComplete && l.rebootCode.empty())
            modules.push_back(l.Module());
    ASSERT_EQ(2u, modules.size()) << Calls();
    EXPECT_TRUE(modules[0] == Bytes(os));
    EXPECT_TRUE(modules[1] == Bytes(ap));
    // ShortClock keeps the uncapped requests, so this fixes the USB flow's waits in order: 7000,
    // 7000, 5000 and 7000 ms.
    EXPECT_EQ((std::vector<u32>{7000, 7000, 5000, 7000}), clock.slept);
}

} // namespace
