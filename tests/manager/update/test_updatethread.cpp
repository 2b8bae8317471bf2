// The update from the Upgrade button under the real GUI layer, offscreen:
// the preparation dialog, the job, the worker thread whose every dialog
// operation goes through Synchronize, the session's threads stopped from
// inside that Synchronize and started again when the progress dialog
// closes; over fake loaders and a scripted unit.
#include "buttonupgrade.h"
#include "imagebuilder.h"
#include "testdir.h"
#include "tguihost.h"
#include "tupdateprep.h"
#include "tupdateproc.h"
#include "updatefakes.h"
#include "updatehoststandin.h"
#include "qtestapp.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <string>

namespace
{

using namespace updatetest;

const u32 kIp = 0x0A01A8C0;
const int kMrCancel = 2; // the modal results of the dialogs
// The fake unit gives this reply to every request. It matches the expected KS.1.0.2 version, so
// the UDP pre-check passes.
const std::string kMatching = "VOK_OS_DEVICE=KS.1.0.2.5,Sender=IpAcp";

// Runs step every few milliseconds in the GUI thread until it returns true.
void Every(QObject* owner, std::function<bool()> step)
{
    // The timer belongs to the owner dialog, so it ends with the dialog even if step never returns
    // true; otherwise deleteLater stops it after the first true.
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step())
            timer->deleteLater();
    });
    timer->start(5);
}

// Real dialogs and a host with a running session, over fakes. The member order matters: net takes
// clock, and seams takes pointers to the four fakes, so each must be built before the member that
// uses it.
struct Upgrade : testing::Test {
    TGuiHost gui;
    TestDir dir{"kdr-updatethread"};
    HostStandIn host;
    TUpdatePrep prep;
    TUpdateProc proc;
    FakeClock clock;
    FakeNet net{clock};
    FakeRunner runner;
    FakeChannels channels;
    TUpdateSeams seams{&runner, &net, &channels, &clock};
    std::string image;
    std::vector<std::string> seenAtStop;

    Upgrade()
    {
        prep.services.showMessage = [](const zString&) {};
        host.folder = (dir.Path() + "/").c_str();
        // The flow looks for the loader file in the program folder; the fake runner only records
        // the command line.
        WriteScript(dir.Path() + "/VokTLoad", "exit 0");
        // 3 and 14 reappear as the "3.14" version label, and FT77 becomes the job's USB serial.
        host.facts.firmwareMajor = 3;
        host.facts.firmwareMinor = 14;
        host.facts.deviceIp = kIp;
        host.facts.systemPassword = "UNIT_PSW";
        host.facts.unitSerial = "FT77";
        host.facts.hwVersion.letters[0] = 'K';
        host.facts.hwVersion.letters[1] = 'S';
        host.facts.hwVersion.numbers[0] = 1;
        host.facts.hwVersion.numbers[2] = 2;
        ModuleSpec m;
        image = dir.Path() + "/fw.xmd";
        std::ofstream(image, std::ios::binary) << MakeModule(m) << MakeModule(m);
        prep.SetFirmwareImage(image.c_str());
        // Every request is answered from kIp with the matching reply, so the pre-check passes
        // unless a test clears answer.
        net.answer = [](FakeNet& n, const std::string&) { n.Reply(kIp, kMatching); };
    }
    // The operator: Start in the preparation dialog (or Cancel), then OK in
    // the progress dialog as soon as it can be pressed.
    void Operate(bool start = true)
    {
        // Waits until the dialog is shown. Cancel closes it with kMrCancel; otherwise Start is
        // clicked once it is enabled.
        Every(&prep, [this, start] {
            if (!prep.isVisible())
                return false;
            if (!start) {
                prep.done(kMrCancel);
                return true;
            }
            auto* go = prep.findChild<QPushButton*>("Button1");
            if (!go->isEnabled())
                return false;
            go->click();
            return true;
        });
        // OK becomes enabled only once the flow has ended, so this click closes the progress
        // dialog after the run.
        Every(&proc, [this] {
            auto* ok = proc.findChild<QPushButton*>("Button1");
            if (!proc.isVisible() || !ok->isEnabled())
                return false;
            ok->click();
            return true;
        });
    }
};

TEST_F(Upgrade, TheSessionStopsForTheFlowAndStartsAgainAfterIt)
{
    SessionStandIn* before = host.ServiceThread.get();
    // Runs inside each loader run: by then the host logged disable and stop, and the session is
    // down.
    runner.during = [this](const TLoaderRun&, TUpdateView&) {
        seenAtStop = host.log;
        EXPECT_FALSE(host.SessionRunning());
    };
    Operate();
    ButtonUpgradeClick(host, prep, proc, seams);

    EXPECT_EQ("3.14", prep.findChild<QLabel*>("VersionLabel")->text().toStdString());
    EXPECT_EQ((std::vector<std::string>{"disable", "stop"}), seenAtStop);
    // start is appended only after the progress dialog closed, and the session runs on a new
    // ServiceThread object.
    EXPECT_EQ((std::vector<std::string>{"disable", "stop", "start"}), host.log);
    EXPECT_TRUE(host.SessionRunning());
    EXPECT_NE(before, host.ServiceThread.get());
    EXPECT_GT(host.calls.load(), 0);
    EXPECT_FALSE(proc.HasUpdateThread());
    ASSERT_EQ(2u, runner.runs.size());
    // The unit's password reaches the loader inside braces on its command line.
    EXPECT_NE(std::string::npos, runner.runs[0].find("{KDR_TLOAD_PASSWORD=UNIT_PSW}"));
    EXPECT_EQ("Firmware updated successfully.", proc.StatusText().toStdString());
    EXPECT_EQ("Updating Firmware using UDP on 192.168.1.10:20069",
              proc.windowTitle().toStdString());

    const TUpdateJob& job = proc.Job();
    EXPECT_STREQ(image.c_str(), job.ImagePath.GetPtr());
    EXPECT_EQ(kIp, job.HostIp);
    EXPECT_STREQ("FT77", job.UsbSerial.GetPtr());
    EXPECT_EQ(1u, job.ComPort);
    // The job holds the serial and COM port even for an Ethernet update; type 0 is the interface
    // at index 0.
    EXPECT_EQ(0u, job.UpdateInterfaceType);
}

TEST_F(Upgrade, AFailedPreCheckLeavesTheSessionRunning)
{
    SessionStandIn* before = host.ServiceThread.get();
    // No answer: the pre-check fails before the session is touched, so the log stays empty and the
    // same thread object remains.
    net.answer = nullptr;
    Operate();
    ButtonUpgradeClick(host, prep, proc, seams);
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(before, host.ServiceThread.get());
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_EQ("Error: 192.168.1.10:20069 does not respond. Check network connection or firewall.",
              proc.StatusText().toStdString());
    // The error is shown in red in the status memo.
    EXPECT_EQ(QColor(255, 0, 0),
              proc.findChild<QPlainTextEdit*>("OpMemo")->palette().color(QPalette::Text));
}

TEST_F(Upgrade, CancelLeavesEverythingAsItWas)
{
    Operate(false);
    ButtonUpgradeClick(host, prep, proc, seams);
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(runner.runs.empty());
    // On Cancel the job is never filled in, so its image path stays empty.
    EXPECT_EQ(0u, proc.Job().ImagePath.GetLen());
    EXPECT_FALSE(proc.HasUpdateThread());
}

// Esc is pressed while each loader run sleeps 200 ms, yet both runs finish and the success status
// is set.
TEST_F(Upgrade, ClosingEarlyWaitsForTheFlow)
{
    // Esc as soon as the progress dialog shows: it stays until the flow
    // has run to its end.
    runner.during = [](const TLoaderRun&, TUpdateView&) { OsSleep(200); };
    Every(&prep, [this] {
        if (!prep.isVisible() || !prep.findChild<QPushButton*>("Button1")->isEnabled())
            return false;
        prep.findChild<QPushButton*>("Button1")->click();
        return true;
    });
    Every(&proc, [this] {
        if (!proc.isVisible())
            return false;
        QTest::keyClick(&proc, Qt::Key_Escape);
        return true;
    });
    ButtonUpgradeClick(host, prep, proc, seams);
    EXPECT_EQ(2u, runner.runs.size());
    EXPECT_EQ("Firmware updated successfully.", proc.StatusText().toStdString());
    EXPECT_TRUE(host.SessionRunning());
}

TEST_F(Upgrade, NothingWithoutASession)
{
    // With the session stopped, the Upgrade click does nothing: the dialog never shows and nothing
    // more is logged.
    host.StopConnectionThreads();
    host.log.clear();
    ButtonUpgradeClick(host, prep, proc, seams);
    EXPECT_FALSE(prep.isVisible());
    EXPECT_TRUE(host.log.empty());
}

} // namespace
