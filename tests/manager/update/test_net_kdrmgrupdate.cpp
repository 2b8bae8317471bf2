// KdrMgr updates a simulated unit over Ethernet: the real main window and
// its session connect to the unit on 127.0.0.1, the Upgrade button runs the
// real VokTLoad for both modules against the unit's loader side, the session
// is gone while the loaders run and comes back once the progress dialog has
// closed. In the test's network namespace, offscreen.
#include "apptest.h"
#include "imagebuilder.h"
#include "netns_guard.h"
#include "simloaddevice.h"
#include "simunit.h"
#include "tservicethread.h"
#include "tupdateprep.h"
#include "tupdateproc.h"

#include <QPushButton>

#include <unistd.h>

namespace
{

using namespace apptest;

// Clicks the dialog's Button1 once it can be clicked.
template <typename T> void ClickWhenReady(T* dialog)
{
    auto* button = dialog->template findChild<QPushButton*>("Button1");
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [button, poll] {
        if (button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

class KdrMgrUpdate : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // The program's folder holds its loader (and gets Loader.Err).
        savedProgramDir_ = zuContext->programDir;
        zuContext->programDir = (programDir_.Path() + "/").c_str();
        ASSERT_EQ(0, symlink(VOKTLOAD_PATH, (programDir_.Path() + "/VokTLoad").c_str()));
    }
    void TearDown() override
    {
        AppTest::TearDown();
        zuContext->programDir = savedProgramDir_;
    }
    TestDir programDir_{"kdr-mgrupdate-bin"};
    zString savedProgramDir_;
};

TEST_F(KdrMgrUpdate, BothModulesFromTheUpgradeButton)
{
    // The unit's session side on 127.0.0.1:20070; its loader side answers
    // on 20069 (the pre-check, the loads, the echo).
    SimUnitConfig uc;
    uc.udpAddress = "127.0.0.1";
    uc.discoveryPort = 0;
    SimUnit unit(uc);
    ASSERT_TRUE(unit.Start()) << unit.LastError();
    SimLoaderConfig lc;
    lc.address = "127.0.0.1";
    lc.rebootMs = 500;
    SimLoadDevice loader(lc);
    ASSERT_TRUE(loader.Start()) << loader.LastError();

    ModuleSpec m0, m1;
    m0.size = m0.bytes = 6 * 1024;
    m1.size = m1.bytes = 3 * 1024 + 384;
    m1.fill = 0x21;
    const std::string os = MakeModule(m0), ap = MakeModule(m1);
    const std::string image = dir.Path() + "/fw.xmd";
    WriteText(image, os + ap);

    Start("[Interface]\r\nInterfaceType=3\r\nHostAddress=127.0.0.1\r\n[Files]\r\nFirmwareImage=" +
          image + "\r\n");
    ASSERT_TRUE(ProcessUntil([&] {
        return main->Form().ButtonUpgrade->isEnabled() && GetDeviceHwVersion().letters[0] == 'K';
    }));
    ASSERT_EQ(1u, unit.LinksUp(SIM_LINK_UDP));

    // Whether the session ran while the first module was being taken.
    int sessionDuringLoad = -1;
    auto watch = std::make_shared<std::function<void()>>();
    *watch = [&, watch] {
        if (!loader.Loads().empty()) {
            sessionDuringLoad = main->ThreadsRunning() ? 1 : 0;
            return;
        }
        QTimer::singleShot(5, *watch);
    };
    QTimer::singleShot(0, *watch);
    ClickWhenReady(forms.UpdatePrep);
    OnNextModal<TUpdateProc>([](TUpdateProc* proc) { ClickWhenReady(proc); });
    main->ButtonUpgradeClick();

    EXPECT_EQ("Firmware updated successfully.", forms.UpdateProc->StatusText().toStdString());
    EXPECT_EQ(0, sessionDuringLoad);
    const std::vector<SimLoad> loads = loader.Loads();
    ASSERT_EQ(2u, loads.size());
    EXPECT_TRUE(std::string(loads[0].image.begin(), loads[0].image.end()) == os);
    EXPECT_TRUE(std::string(loads[1].image.begin(), loads[1].image.end()) == ap);
    // The session starts again and links up with the unit once more.
    EXPECT_TRUE(main->ThreadsRunning());
    EXPECT_TRUE(ProcessUntil([&] { return unit.LinksUp(SIM_LINK_UDP) >= 2; }));
    EXPECT_EQ(image, forms.UpdatePrep->FirmwareImage().GetPtr());
}

} // namespace
