// KdrMgr's main window: the form's controls (TMainForm), the tables that
// publish them to the GUI command handlers, and the rules that decide which
// controls are usable. The window goes through three states of usability:
// all disabled (from the start until the unit's settings arrive, and after
// every disconnection: DisableAllControls), settings usable
// (UpdateSettingsControls) and settings locked while a request or an
// operation runs (DisableSettingsControls). Start and Stop follow the unit's
// buttons, apart from these states. Everything here runs in the GUI thread.
//
// As the program's main window it also starts and ends the program's work
// (FormCreate, FormCloseQuery): it reads KDRMGR.INI, starts the four worker
// threads, keeps the global and device logs, serves the operator's commands
// and, at the close, stops the threads and writes the profile back.
#pragma once

#include "tcontroltables.h"
#include "tguilogs.h"
#include "tmainupdatehost.h"
#include "tmainform.h"
#include "kdrconfigwrite.h"
#include "osprofile.h"
#include "tservicethread.h"
#include "tsessionview.h"
#include "zstring.h"
#include "zutypes.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

class TDeviceLog;
class TGlobalLog;
class TGuiCmdHandlers;
class TMessageBoxSeam;
class TSettingsEditor;
class TWindowSessionUi;
struct TKdrForms;

class TLowLogThread;

// The raw traffic dump's thread while the worker threads run; nullptr
// otherwise. GUI thread only.
extern TLowLogThread* LowLogThread;

// What the program hands to the main window's start.
struct TMainSetup {
    // The folder of the program, ending in a separator: the default sounds
    // lie there, and the logs folder is relative to it.
    zString programDir;
    // KDRMGR.INI, read at the start and written at the close.
    std::string profilePath;
    // The dialogs, made right after the window (see tkdrforms.h).
    TKdrForms* forms = nullptr;
    // Where the session reaches units (the program's defaults).
    TSessionConfig session;
};

class TMain : public QMainWindow, public TGuiLogs
{
    Q_OBJECT

public:
    // The profile's default size; the form is laid out for its design size
    // (TMainForm::kDesignWidth x kDesignHeight), which it keeps when the
    // profile's size is refused. Below the design size the content scrolls.
    static constexpr int kDefaultWidth = 800;
    static constexpr int kDefaultHeight = 600;
    static constexpr int kMinimumWidth = 300;
    static constexpr int kMinimumHeight = 400;

    // The private message that opens the interrogation dialog.
    static constexpr u32 kShowInterrogationMessage = 0x8064;

    // boxes: where the window's messages and questions go.
    explicit TMain(TMessageBoxSeam& boxes, QWidget* parent = nullptr);
    ~TMain() override;

    // --- the program's start and end ---

    // The start of the program's work: the profile is read and applied (the
    // window's size, the log and sound boxes, the interface), the window put
    // at the top-left corner, then the worker threads are started. Nothing
    // is usable until the unit has sent its state.
    void FormCreate(const TMainSetup& setup);
    // The close (the window's close event runs it once; it never refuses):
    // AppClosing is set, the threads are stopped, the profile is written.
    void FormCloseQuery();
    // The private messages posted to the window (the GUI host's target).
    void Dispatch(u32 message);
    // The interrogation dialog, its lines "N/A", shown modally until the
    // session closes it. A second request while it is up does nothing.
    void ShowDeviceInterrogation();

    // The four worker threads, in their start order: the raw dump
    // (LowLogThread), the GUI command queue (GuiSyncThread), the session
    // (ServiceThread: made suspended, time-critical, then resumed) and the
    // indicators (TimeThread), so that the dump and the queue exist before
    // the session can log or post, and the indicator thread, which reads the
    // session, comes last. The firmware update calls this again once its
    // dialog has closed, if it stopped them.
    void StartConnectionThreads();
    // Every control disabled; then, when the threads run, the connection
    // panel emptied and the four threads stopped: each told to end and waited
    // for (the GUI host's calls are served meanwhile, so a thread inside
    // Synchronize can finish), in the order TimeThread, ServiceThread,
    // GuiSyncThread, LowLogThread, each before the next; then deleted in the
    // same order, the pointers null. Deleting the queue thread closes the
    // logs. GUI thread; the firmware update calls it through Synchronize.
    void StopConnectionThreads();
    bool ThreadsRunning() const { return ServiceThread != nullptr; }
    // The dialogs the commands and the session's calls use (part of
    // FormCreate; tests of the commands alone call it themselves).
    void SetForms(TKdrForms* forms);
    TWindowSessionUi& SessionUi() { return *sessionUi_; }
    TKdrForms* Forms() const { return forms_; }

    // --- the profile ---

    // KDRMGR.INI into the window and the shared words (part of FormCreate).
    void ReadProfile(const std::string& path, const zString& programDir);
    // The window's state into KDRMGR.INI, written at once (part of
    // FormCloseQuery). A profile that cannot be written is a warning.
    void WriteProfile();
    // The last firmware image (the profile's FirmwareImage), for the
    // firmware update.
    const zString& FirmwareImage() const { return firmwareImage_; }
    void SetFirmwareImage(const zString& path) { firmwareImage_ = path; }

    // --- the logs ---

    // One line of the global log (device index 0 for the first unit).
    void WriteGlobalLog(u32 deviceIndex, const zString& text) override;
    // One line of the unit's console text: devlog.log (while its box is
    // checked) and the device log memo.
    void WriteDeviceLogLine(const zString& line) override;
    // One line into the device log memo only.
    void WriteDeviceLog(const zString& text);
    // Both open log files flushed: devlog.log, then SysLog.log.
    void FlushLogs() override;
    // Both closed, in the same order; a later line opens its file again.
    void CloseLogs() override;

    // --- the operator's commands ---
    //
    // A command toward the unit stores its request in the session and does
    // nothing while no service thread exists (during a firmware update).
    void ButtonStartClick();
    void ButtonStopClick();
    void ButtonSaveClick();
    void ButtonLoadClick();
    void ButtonDefaultsClick();
    void ButtonSaveIpClick();
    void ButtonRebootClick();
    void ButtonSystemPasswordClick();
    void Interface1Click();
    void ButtonEncryptClick();
    void SaveMasterImageButtonClick();
    void StopMasterImageButtonClick();
    void About1Click();
    void Button2Click();
    void Button3Click();
    void copt1Click();
    void SelectAll1Click();
    void ButtonSetDoneSoundClick();
    void ButtonSetFailSoundClick();
    // The firmware update (its own dialogs and worker).
    void ButtonUpgradeClick();
    // After a change the unit takes only at its next start: "Reboot now?",
    // and a reboot request on Yes while a session exists.
    void RebootQuestion();

    // The file the operator chose to open, or empty when cancelled: a Qt
    // file dialog unless a test answers.
    std::function<QString(QWidget* owner, const QString& filter, const QString& defaultSuffix)>
        openFileName;

    static constexpr char kSoundFilter[] = "WAV files (*.wav)";
    static constexpr char kSoundSuffix[] = "wav";
    static constexpr char kRebootQuestion[] =
        "Change will be active only after KDR reboot. Reboot now?";

    // The session the enabling rules consult; nullptr while no service
    // thread exists.
    void SetSession(const TSessionView* session) { session_ = session; }

    // Fills the control tables from the widget tree; a control missing from
    // the tree is an internal fault.
    void BindControls();
    const TControlTables& Tables() const { return tables_; }
    TMainForm& Form() { return form_; }
    const TMainForm& Form() const { return form_; }

    void DisableAllControls();
    void DisableSettingsControls();
    void DisableStartStop();
    // Does nothing while no service thread exists.
    void UpdateSettingsControls();
    void UpdateIpControls();
    // The eight debug boxes from the bits of the test-code word.
    void ShowMiscFlags(u32 testCode);

    // Gc_Configuration: the unit's 21-word configuration block into the
    // controls. The window works on its own copy of the words.
    void ShowConfiguration(const u32* block);
    // The size unit (0..4) the custom-size texts are written in.
    u32 CustomSizeUnit() const;
    // The operation mode the window stands for: the selector's index, or 3
    // while it shows the unit's mode that has no entry.
    i32 OperationMode() const;

    // The settings the session writes to the unit, as shown now: the
    // sources of the configuration set and of the IP settings. The session
    // asks for them in the GUI thread when it serves the request; the copies
    // hold no Qt types and may cross to its thread.
    KdrConfigSnapshot TakeConfigSnapshot() const;
    KdrIpSnapshot TakeIpSnapshot() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What the enabling rules ask of the running session.
    class TServiceView final : public TSessionView
    {
    public:
        bool GetAllDetected() const override
        {
            return ServiceThread && ServiceThread->GetAllDetected() != 0;
        }
    };

    void ConnectCommands();
    // The values the raw dump, the link log and the session read from the
    // window's boxes, published for their threads.
    void PublishSettings();
    void ChooseSoundFile(QLineEdit* edit);
    // Terminate, wait, delete, in the stop order.
    void StopThreads();
    void ProfileMessage(const char* text);

    TMessageBoxSeam& boxes_;
    const TSessionView* session_ = nullptr;
    TMainForm form_;
    TControlTables tables_;
    std::unique_ptr<TSettingsEditor> editor_;
    std::unique_ptr<TGlobalLog> globalLog_;
    std::unique_ptr<TDeviceLog> deviceLog_;

    TKdrForms* forms_ = nullptr;
    std::unique_ptr<TWindowSessionUi> sessionUi_;
    // The GUI commands' handlers, made with the first start of the threads
    // (the dialogs exist then) and kept for the program's run.
    std::unique_ptr<TGuiCmdHandlers> handlers_;
    TServiceView serviceView_;
    TMainUpdateHost updateHost_{*this};
    TSessionConfig sessionConfig_;
    OsProfile profile_;
    zString logsPath_;
    zString firmwareImage_;
    bool startMaximized_ = false;
    bool closed_ = false;
};
