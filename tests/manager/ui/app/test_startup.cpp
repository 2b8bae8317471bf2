// The program's start and end with the real window: no profile, a profile
// the window refuses parts of, the threads and the interface question of a
// first start, the close that stops the threads and writes the profile, and
// the private message that opens the interrogation dialog.
#include "apptest.h"
#include "tdevinterrogate.h"
#include "tinterfaceselect.h"
#include "tlowlogthread.h"
#include "twindowsessionui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <atomic>
#include <thread>

using namespace apptest;

namespace
{

// Drives the main window through start-up and close with the AppTest fixture, checking what the
// window shows, which threads run and what profile text is written. Each test calls Start or
// StartOffline, some with profile text to read first. It then inspects main, the published
// settings and the recorded message boxes, and several tests close the window to read the file
// back through Profile(). OnNextModal must be registered before the call that opens a modal
// dialog. ProcessUntil then pumps events until that handler has run.
class StartupTest : public AppTest
{
protected:
    // Read from the primary screen's geometry, so the expected sizes that are cut to the desktop
    // follow the screen the test runs on rather than a fixed number.
    QSize Desktop() const { return QGuiApplication::primaryScreen()->geometry().size(); }
};

TEST_F(StartupTest, NoProfile)
{
    // The session finds no interface chosen and asks for one.
    std::string status;
    bool asked = false;
    // Registered before Start because the interface question is modal: the handler keeps the
    // status line, records that it ran, and rejects the dialog so that start-up can go on.
    OnNextModal<TInterfaceSelect>([&](TInterfaceSelect* dialog) {
        status = dialog->findChild<QLineEdit*>("StatusLine")->text().toStdString();
        asked = true;
        static_cast<QDialog*>(dialog)->reject();
    });
    Start();

    // With no profile the window sits at the origin at 800 by 600, each side cut to the desktop;
    // on a 1024 by 768 screen it stays 800 by 600, on a 640 wide screen the width becomes 640.
    EXPECT_EQ(QPoint(0, 0), main->pos());
    EXPECT_EQ(std::min(800, Desktop().width()), main->width());
    EXPECT_EQ(std::min(600, Desktop().height()), main->height());
    const TMainForm& f = main->Form();
    // Every control that needs a unit stays disabled until one is connected; the failure message
    // names the control.
    for (QWidget* control : std::initializer_list<QWidget*>{
             f.ButtonStart, f.ButtonStop, f.ButtonSave, f.ButtonReboot, f.ComboBox3, f.Edit71,
             f.CheckBoxDoneSound, f.SaveMasterImageButton, f.IpOctets[0], f.DevSelList})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_FALSE(f.Interface1->isEnabled());
    // Defaults without a profile: erasing the global log at start-up is on and the system log file
    // is off.
    EXPECT_TRUE(f.CheckBoxEraseGlobalLog->isChecked());
    EXPECT_FALSE(f.CheckBoxSysLogFile->isChecked());
    // The done sound defaults to notify.wav in the program folder; the plain concatenation means
    // programDir is expected to end with its separator.
    EXPECT_EQ(QString::fromStdString(zuContext->programDir.GetPtr()) + "notify.wav",
              f.Edit332->text());
    EXPECT_EQ("0", f.EditNumberOfFailed->text());

    // The connection threads start even though no interface is chosen yet, and the service thread
    // runs at the time-critical priority.
    ASSERT_TRUE(main->ThreadsRunning());
    ASSERT_NE(nullptr, LowLogThread);
    EXPECT_EQ(tpTimeCritical, ServiceThread->Priority());
    // The interface question arrives through the event loop, so its status text can only be
    // checked once the handler has run.
    ASSERT_TRUE(ProcessUntil([&] { return asked; }));
    EXPECT_EQ("Please select management interface for duplicator", status);
    // Rejecting the question leaves the interface type offline.
    EXPECT_EQ(kInterfaceOffline, InterfaceType.load());

    // The close ends every thread and only then writes the profile.
    main->close();
    EXPECT_FALSE(main->ThreadsRunning());
    EXPECT_EQ(nullptr, LowLogThread);
    EXPECT_EQ(1u, AppClosing.load());
    // Lines end in CRLF; the rejected question is written as InterfaceType=0 with an empty
    // HostAddress.
    const std::string written = Profile();
    EXPECT_NE(std::string::npos,
              written.find("[Interface]\r\nInterfaceType=0\r\nHostAddress=\r\n"));
    EXPECT_NE(std::string::npos, written.find("EraseGlobalLogUponStartup=1\r\n"));
}

TEST_F(StartupTest, WindowKeysOutsideTheirRange)
{
    // 250 is below the accepted width, 5000 is above the desktop height and maximized is no known
    // state; only the width and the state raise boxes, in the profile's key order, while the
    // height is clamped without a box.
    StartOffline("[Window]\r\nWidth=250\r\nHeight=5000\r\nState=maximized\r\n");
    const std::vector<BoxRecord> boxes = TheBoxes().Records();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Illegal window width in configuration file.", boxes[0].text);
    EXPECT_EQ("Error", boxes[0].caption);
    EXPECT_EQ("Illegal window state in configuration file.", boxes[1].text);
    // The refused width keeps the design's; the height is held to the
    // desktop.
    EXPECT_EQ(TMainForm::kDesignWidth, main->width());
    EXPECT_EQ(Desktop().height(), main->height());
}

TEST_F(StartupTest, HeightBelowMinimumAndWidthAboveDesktop)
{
    // 5000 is cut to the desktop width without a box, while 399 falls below the minimum height and
    // is refused with one box.
    StartOffline("[Window]\r\nWidth=5000\r\nHeight=399\r\n");
    const std::vector<std::string> texts = TheBoxes().Texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("Illegal window height in configuration file.", texts[0]);
    EXPECT_EQ(Desktop().width(), main->width());
}

TEST_F(StartupTest, CloseWritesTheLastStateOfEveryBox)
{
    // The host has spaces around it, and there is a comment and a section the program does not
    // know; the host is read trimmed, and the comment and the unknown section must survive the
    // rewrite at close.
    StartOffline("; kept\r\n[Interface]\r\nHostAddress= 127.0.0.9 \r\n"
                 "[Sounds]\r\nDone=/snd/done.wav\r\nNumberOfFailed=12\r\n[Mine]\r\nA=b\r\n");
    EXPECT_STREQ("127.0.0.9", GetHostAddress().GetPtr());
    TMainForm& f = main->Form();
    EXPECT_EQ("/snd/done.wav", f.Edit332->text());
    EXPECT_EQ(12u, PublishedSettings.failLimit.load());

    // Some box changes are published at once (lapdLog here, failLimit below); all of them must
    // also reach the profile at close.
    f.CheckBoxDevLogFile->setChecked(true);
    f.CheckboxLAPDFile->setChecked(true);
    EXPECT_TRUE(PublishedSettings.lapdLog.load());
    f.CheckBoxEraseBinaryLog->setChecked(false);
    f.CheckBoxSysLogFile->setChecked(true);
    f.CheckBoxFailSound->setChecked(true);
    f.EditNumberOfFailed->setText("3");
    EXPECT_EQ(3u, PublishedSettings.failLimit.load());
    // Written back with one space after the equals sign, as the expected line shows.
    SetHostAddress("unit.example");
    main->close();

    const std::string written = Profile();
    for (const char* line :
         {"; kept\r\n", "DevLog=1\r\n", "LapdLog=1\r\n", "BinLog=0\r\n", "SysLog=1\r\n",
          "EraseBinaryLogUponStartup=0\r\n", "FailEnabled=1\r\n", "NumberOfFailed=3\r\n",
          "HostAddress= unit.example\r\n", "Done=/snd/done.wav\r\n", "[Mine]\r\nA=b\r\n"})
        EXPECT_NE(std::string::npos, written.find(line)) << line << "\n" << written;
    // Saved: no line logged from now on opens SysLog.log.
    EXPECT_FALSE(f.CheckBoxSysLogFile->isChecked());
}

TEST_F(StartupTest, ProfileThatCannotBeWrittenIsAWarning)
{
    // A folder that does not exist makes the write fail; the close must then show exactly one box
    // that names the path.
    setup.profilePath = dir.Path() + "/no-such-folder/KDRMGR.INI";
    StartOffline();
    main->close();
    const std::vector<std::string> texts = TheBoxes().Texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos,
              texts[0].find("The settings could not be saved in " + setup.profilePath))
        << texts[0];
}

// The firmware update's worker stops the threads through Synchronize and
// the window starts them again once the update dialog has closed.
TEST_F(StartupTest, ThreadsStopFromAWorkerAndStartAgain)
{
    StartOffline();
    // Set so that the stop can be seen to clear the panel.
    main->Form().Panel1->setText("Connected");
    std::atomic<bool> stopped{false};
    // The stop runs on the GUI thread through Synchronize; the test pumps events until the worker
    // has passed that call, and only then joins it.
    std::thread worker([&] {
        TGuiHost::Synchronize([&] { main->StopConnectionThreads(); });
        stopped = true;
    });
    ASSERT_TRUE(ProcessUntil([&] { return stopped.load(); }));
    worker.join();
    EXPECT_FALSE(main->ThreadsRunning());
    EXPECT_EQ(nullptr, LowLogThread);
    EXPECT_EQ("", main->Form().Panel1->text());
    EXPECT_FALSE(main->Form().ButtonReboot->isEnabled());
    // Stopping again changes nothing.
    main->StopConnectionThreads();

    // Held by a shared pointer because the handler is copied into a callback; restarting the
    // threads asks the interface question again.
    auto asked = std::make_shared<bool>(false);
    OnNextModal<TInterfaceSelect>([asked](TInterfaceSelect* dialog) {
        *asked = true;
        static_cast<QDialog*>(dialog)->reject();
    });
    // The threads and the low-level log thread exist as soon as the call returns; the question
    // follows through the event loop.
    main->StartConnectionThreads();
    EXPECT_TRUE(main->ThreadsRunning());
    EXPECT_NE(nullptr, LowLogThread);
    ASSERT_TRUE(ProcessUntil([asked] { return *asked; }));
}

TEST_F(StartupTest, MinimumSize)
{
    StartOffline();
    // Shown so the resize acts on a real window; a 100 by 100 request must not shrink it below the
    // minimum sizes.
    main->show();
    main->resize(100, 100);
    EXPECT_GE(main->width(), TMain::kMinimumWidth);
    EXPECT_GE(main->height(), TMain::kMinimumHeight);
}

TEST_F(StartupTest, PrivateMessageOpensTheInterrogationDialogOnce)
{
    StartOffline();
    // The dialog is kept and reused; the old line set here must be replaced, since all three lines
    // read N/A when it opens.
    TDevInterrogate* dialog = forms.DevInterrogate;
    dialog->SetLine(0, "old");
    std::vector<std::string> lines;
    // The handler runs while the dialog is open, so the repeated request is tested from there; a
    // 50 ms timer closes the dialog from inside its own loop.
    OnNextModal<TDevInterrogate>([&](TDevInterrogate* shown) {
        for (int i = 0; i < TDevInterrogate::kLineCount; ++i)
            lines.push_back(shown->Line(i).GetPtr());
        // A second request while it is up opens nothing more.
        TGuiHost::PostMessage(TMain::kShowInterrogationMessage);
        EXPECT_TRUE(main->SessionUi().InterrogationVisible());
        QTimer::singleShot(50, shown, [shown] { shown->CloseByProgram(); });
    });
    ASSERT_TRUE(TGuiHost::PostMessage(TMain::kShowInterrogationMessage));
    // Waits both for the three lines and for the dialog to be hidden again.
    ASSERT_TRUE(ProcessUntil([&] { return lines.size() == 3 && !dialog->isVisible(); }));
    EXPECT_EQ((std::vector<std::string>{"N/A", "N/A", "N/A"}), lines);
    EXPECT_FALSE(main->SessionUi().InterrogationVisible());
}

} // namespace
