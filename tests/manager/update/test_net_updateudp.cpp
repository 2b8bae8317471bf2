// The Ethernet update end to end: the worker with its real seams runs the
// real VokTLoad twice against the simulated unit on 127.0.0.1:20069, then
// asks the unit until its firmware answers. Each module must arrive byte
// for byte; a module 0 that fails stops the flow.
#include "imagebuilder.h"
#include "netns_guard.h"
#include "simloaddevice.h"
#include "testdir.h"
#include "tupdateworker.h"
#include "updatetestutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

using updatetest::RecordingView;

const u32 kLoopback = 0x0100007F;

using updatetest::Unit;

// Notes how many loads the unit had seen when the session was stopped.
class View : public RecordingView
{
public:
    explicit View(const SimLoadDevice*& device) : device_(device) {}
    void SyncStopConnection() override
    {
        loadsAtStop = device_ ? static_cast<int>(device_->Loads().size()) : -1;
        RecordingView::SyncStopConnection();
    }
    int loadsAtStop = -2;

private:
    const SimLoadDevice*& device_;
};

class UdpUpdate : public testing::Test
{
protected:
    TestDir dir{"kdr-udpupdate"};
    SimLoaderConfig config;
    std::unique_ptr<SimLoadDevice> device;
    const SimLoadDevice* seen = nullptr;
    View view{seen};
    TLoaderRunner runner;
    TUpdateNet net;
    TUpdateChannels channels;
    TUpdateClock clock;
    std::string os, ap;

    void SetUp() override
    {
        // The program folder of this test: its own Loader.Err, the real
        // loader beside it.
        ASSERT_EQ(0, symlink(VOKTLOAD_PATH, (dir.Path() + "/VokTLoad").c_str()));
        ModuleSpec m0, m1;
        m0.size = m0.bytes = 3 * 1024; // a last block with no data
        m0.build = 101;
        m1.size = m1.bytes = 5000 - 5000 % 128;
        m1.build = 102;
        m1.fill = 0x5A;
        os = MakeModule(m0);
        ap = MakeModule(m1);
        std::ofstream(dir.Path() + "/fw.xmd", std::ios::binary) << os << ap;
        config.password = "PSW_1";
    }
    void Start()
    {
        device = std::make_unique<SimLoadDevice>(config);
        ASSERT_TRUE(device->Start()) << device->LastError();
        seen = device.get();
    }
    TUpdateJob Job() const
    {
        TUpdateJob job;
        job.ProgramFolder = (dir.Path() + "/").c_str();
        job.ImagePath = (dir.Path() + "/fw.xmd").c_str();
        job.HostIp = kLoopback;
        job.Password = "PSW_1";
        job.UpdateInterfaceType = kUpdateUdp;
        return job;
    }
    void Run(const TUpdateJob& job)
    {
        TUpdateWorker worker(view, runner, net, channels, clock);
        worker.SetExpectedHwVersion(Unit());
        worker.Execute(job);
    }
};

std::string Bytes(const std::vector<u8>& v)
{
    return std::string(v.begin(), v.end());
}

TEST_F(UdpUpdate, BothModulesArriveAndTheFirmwareAnswers)
{
    config.rebootMs = 300;
    Start();
    Run(Job());
    EXPECT_EQ("Firmware updated successfully.", view.LastStatus());
    EXPECT_EQ(0, view.loadsAtStop);
    EXPECT_EQ("ok", view.Calls().back());
    const std::vector<SimLoad> loads = device->Loads();
    ASSERT_EQ(2u, loads.size());
    EXPECT_TRUE(loads[0].complete);
    EXPECT_TRUE(loads[1].complete);
    EXPECT_TRUE(Bytes(loads[0].image) == os);
    EXPECT_TRUE(Bytes(loads[1].image) == ap);
    EXPECT_EQ("fw.xmd", loads[0].name);
    EXPECT_EQ("PSW_1", loads[1].password);
    // The loaders' progress reached the dialog.
    const std::vector<std::string> calls = view.Calls();
    EXPECT_NE(calls.end(),
              std::find(calls.begin(), calls.end(), "status Loading Segment 2 of 2 (AP)... 100%"));
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "progress 100"));
    EXPECT_NE(0, access((dir.Path() + "/Loader.Err").c_str(), F_OK));
}

TEST_F(UdpUpdate, AUnitInSetupModeAfterTheLoad)
{
    config.setupMode = true;
    Start();
    TUpdateJob job = Job();
    Run(job);
    EXPECT_EQ("Firmware updated successfully.\r\nDevice is in setup mode. Please cycle the power",
              view.LastStatus());
}

TEST_F(UdpUpdate, AFailingModule0StopsTheFlow)
{
    config.faults.errorAt = 2;
    Start();
    Run(Job());
    EXPECT_EQ("Error: Client error #0003h -- Disk full", view.LastStatus());
    const std::vector<SimLoad> loads = device->Loads();
    ASSERT_EQ(1u, loads.size());
    EXPECT_TRUE(loads[0].failed);
    // No echo poll after the failure: the pre-check's request was the only one.
    EXPECT_EQ(1u, device->EchoReplies());
}

TEST_F(UdpUpdate, AWrongPasswordIsTheUnitsAnswer)
{
    config.password = "OTHER";
    Start();
    Run(Job());
    EXPECT_EQ("Error: Client error #0002h -- Wrong password", view.LastStatus());
    EXPECT_TRUE(device->Loads().empty());
}

TEST_F(UdpUpdate, ASilentUnitWithTheCheckSkipped)
{
    config.faults.silent = true;
    Start();
    TUpdateWorker worker(view, runner, net, channels, clock);
    worker.SetExpectedHwVersion(Unit());
    EXPECT_EQ(1u, worker.CheckUdpDevice(kLoopback, 0));
    EXPECT_EQ("Check disabled, continuing load...", view.LastStatus());
    EXPECT_NE(0u, worker.LocalUdpPort());
    EXPECT_EQ(1u, device->Heard());
    EXPECT_EQ(0u, worker.CheckUdpDevice(kLoopback, 1));
    EXPECT_EQ("Error: 127.0.0.1:20069 does not respond. Check network connection or firewall.",
              view.LastStatus());
}

} // namespace
