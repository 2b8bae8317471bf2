// KdrMgr's update thread end to end, offscreen and in the test's network
// namespace: the Upgrade button's whole path with the real loader runs,
// sockets and clock, the real VokTLoad for both modules against the
// simulated unit, and the window's session threads (stand-ins until the
// real pair is wired) stopped from inside the worker's Synchronize before
// the first load and started again when the progress dialog closes.
#include "buttonupgrade.h"
#include "imagebuilder.h"
#include "netns_guard.h"
#include "qtestapp.h"
#include "simloaddevice.h"
#include "testdir.h"
#include "tguihost.h"
#include "tupdateprep.h"
#include "tupdateproc.h"
#include "updatehoststandin.h"

#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

using namespace updatetest;

void Every(QObject* owner, std::function<bool()> step)
{
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step())
            timer->deleteLater();
    });
    timer->start(10);
}

// Notes what the unit had received when the session was stopped.
class Host : public HostStandIn
{
public:
    void StopConnectionThreads() override
    {
        loadsAtStop = device ? static_cast<int>(device->Loads().size()) : -1;
        HostStandIn::StopConnectionThreads();
    }
    SimLoadDevice* device = nullptr;
    int loadsAtStop = -2;
};

TEST(UpdateThread, AnEthernetUpdateOfTheSimulatedUnit)
{
    TGuiHost gui;
    TestDir dir("kdr-netupdatethread");
    ASSERT_EQ(0, symlink(VOKTLOAD_PATH, (dir.Path() + "/VokTLoad").c_str()));
    ModuleSpec m0, m1;
    m0.size = m0.bytes = 4096;
    m1.size = m1.bytes = 7 * 1024 + 128;
    m1.fill = 0x33;
    const std::string os = MakeModule(m0), ap = MakeModule(m1);
    const std::string image = dir.Path() + "/fw.xmd";
    std::ofstream(image, std::ios::binary) << os << ap;

    SimLoaderConfig config;
    config.password = "UNIT_1";
    SimLoadDevice device(config);
    ASSERT_TRUE(device.Start()) << device.LastError();

    Host host;
    host.device = &device;
    host.folder = (dir.Path() + "/").c_str();
    host.facts.deviceIp = 0x0100007F;
    host.facts.systemPassword = "UNIT_1";
    host.facts.hwVersion.letters[0] = 'K';
    host.facts.hwVersion.letters[1] = 'S';
    host.facts.hwVersion.numbers[0] = 1;
    host.facts.hwVersion.numbers[2] = 2;
    SessionStandIn* before = host.ServiceThread.get();

    TUpdatePrep prep;
    prep.services.showMessage = [](const zString&) {};
    prep.SetFirmwareImage(image.c_str());
    TUpdateProc proc;
    Every(&prep, [&] {
        auto* go = prep.findChild<QPushButton*>("Button1");
        if (!prep.isVisible() || !go->isEnabled())
            return false;
        go->click();
        return true;
    });
    Every(&proc, [&] {
        auto* ok = proc.findChild<QPushButton*>("Button1");
        if (!proc.isVisible() || !ok->isEnabled())
            return false;
        ok->click();
        return true;
    });
    ButtonUpgradeClick(host, prep, proc);

    EXPECT_EQ("Firmware updated successfully.", proc.StatusText().toStdString());
    EXPECT_EQ(0, host.loadsAtStop);
    EXPECT_EQ((std::vector<std::string>{"disable", "stop", "start"}), host.log);
    EXPECT_TRUE(host.SessionRunning());
    EXPECT_NE(before, host.ServiceThread.get());
    const std::vector<SimLoad> loads = device.Loads();
    ASSERT_EQ(2u, loads.size());
    EXPECT_TRUE(loads[0].complete && loads[1].complete);
    EXPECT_TRUE(std::string(loads[0].image.begin(), loads[0].image.end()) == os);
    EXPECT_TRUE(std::string(loads[1].image.begin(), loads[1].image.end()) == ap);
    EXPECT_EQ(2u, device.EchoReplies()); // the pre-check and the first echo poll
}

} // namespace
