/*
 * Runs the main window. It binds the form's controls, decides which ones are usable from the
 * current selections and snapshots the settings and IP fields. It also reads and writes the
 * profile, and routes buttons and menus to service-thread requests or dialogs. FormCreate sets the
 * forms, binds, reads the profile and starts the worker threads. FormCloseQuery raises AppClosing,
 * stops the threads and writes the profile, once per window. The threads start as log, queue,
 * service, time and stop in exactly the reverse order.
 */
#include "tmain.h"

#include "controlenable.h"
#include "kdrconvert.h"
#include "kdrglobals.h"
#include "qtext.h"
#include "tabout.h"
#include "tdevicelog.h"
#include "tdevinterrogate.h"
#include "tdialogservices.h"
#include "tencryptcontrol.h"
#include "tgloballog.h"
#include "tguicmdhandlers.h"
#include "tguihost.h"
#include "tguisyncthread.h"
#include "tinterfaceselect.h"
#include "tkdrforms.h"
#include "tlowlogthread.h"
#include "tmainprofile.h"
#include "tmessageboxseam.h"
#include "tpublishedsettings.h"
#include "tportgrid.h"
#include "tsafemodemsg.h"
#include "tsettingseditor.h"
#include "tsystempsw.h"
#include "ttimethread.h"
#include "twaitstatemsg.h"
#include "twindowsessionui.h"
#include "buttonupgrade.h"
#include "tupdateprep.h"
#include "tguicmdqueue.h"
#include "zformat.h"
#include "zureport.h"
#include "ztext.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>

// Set by StartConnectionThreads and cleared by StopThreads.
TLowLogThread* LowLogThread = nullptr;

namespace
{

// Selector entries the enabling rules test.
constexpr i32 kModeDuplicateVerify = 0;
// Mode 1 lies between these: ComboBox8 is usable for modes 0 to 2, ComboBox1 only for 0 and 2.
constexpr i32 kModeVerifyOnly = 2;
constexpr i32 kLastListedMode = 2;
// Any other source index, such as 0, leaves CheckBox3 usable.
constexpr int kSourcePattern = 1;
constexpr int kSourceRandom = 2;

// The size value meaning the whole card, as SizeValue returns for "*".
constexpr u64 kAllOnes = ~0ULL;

// The argument of the operation request.
constexpr u32 kOperationStart = 1;
constexpr u32 kOperationStop = 2;
// The most failed master-card reads the session counts to.
constexpr u32 kMaxFailLimit = 65535;

// The size edits' texts as numbers, for the test whether a custom size is
// set: "*" exactly is the whole card.
u64 SizeValue(const QLineEdit* edit, bool starMeansAll)
{
    // With starMeansAll false, "*" goes to the number parse like any other text.
    const QString text = edit->text();
    if (starMeansAll && text == QLatin1String("*"))
        return kAllOnes;
    u64 value = 0;
    zStrToU64(ZText(text), value);
    return value;
}

// Picks one of the paired helpers by a bool, so each enabling rule can be a single expression.
void SetUsable(QWidget* control, bool usable)
{
    if (usable)
        EnableControl(control);
    else
        DisableControl(control);
}

void SetWritable(QWidget* edit, bool writable)
{
    if (writable)
        EnableEdit(edit);
    else
        DisableEdit(edit);
}

} // namespace

// AppClosing and InterfaceChanged are reset to 0 here. A window made after another one closed
// therefore starts with neither raised.
TMain::TMain(TMessageBoxSeam& boxes, QWidget* parent)
    : QMainWindow(parent), boxes_(boxes), form_(this)
{
    setObjectName(QStringLiteral("Main"));
    resize(TMainForm::kDesignWidth, TMainForm::kDesignHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    AppClosing.store(0);
    InterfaceChanged.store(0);
    editor_ = std::make_unique<TSettingsEditor>(*this, form_, boxes);
    globalLog_ = std::make_unique<TGlobalLog>(form_.MemoLog, form_.CheckBoxSysLogFile,
                                              form_.CheckBoxEraseGlobalLog);
    deviceLog_ = std::make_unique<TDeviceLog>(form_.MemoAuxLog, form_.CheckBoxDevLogFile,
                                              form_.CheckBoxEraseDevLog);
    // The file chooser is a replaceable member function object; this is its default.
    openFileName = [](QWidget* owner, const QString& filter, const QString& suffix) {
        return ChooseFile(owner, false, filter, suffix);
    };
    ConnectCommands();
    // The form's creation: the tables first, then nothing is usable until
    // the unit has sent its state.
    BindControls();
    DisableAllControls();
}

TMain::~TMain()
{
    // A window that never closed (a test) still ends its threads first.
    StopThreads();
}

void TMain::BindControls()
{
    // find requires each named child to exist. A missing one is an internal error naming the
    // control, so a renamed form control fails at start-up.
    auto find = [this]<typename T>(T*& slot, const QString& name) {
        slot = findChild<T*>(name);
        if (!slot)
            ZuInternalF("Undefined control in BindControls: %s", ZText(name));
    };
// KDR_BIND ties a table slot to the child of the same name.
#define KDR_BIND(control) find(tables_.control, QStringLiteral(#control))

    // Port cells are found by row and column through CellName. The column order of this array must
    // match TPortColumn's numbering, since c is cast to it.
    QLineEdit** const columns[TPortGrid::kColumns] = {tables_.PortLed, tables_.PortLabel,
                                                      tables_.PortText1, tables_.PortText2,
                                                      tables_.PortText3};
    for (u32 row = 0; row < TControlTables::kPortRows; ++row)
        for (u32 c = 0; c < TPortGrid::kColumns; ++c)
            find(columns[c][row], TPortGrid::CellName(row, static_cast<TPortColumn>(c)));

    KDR_BIND(PageControl2);
    KDR_BIND(Edit64);
    KDR_BIND(Edit65);
    KDR_BIND(Edit66);
    KDR_BIND(Edit68);
    KDR_BIND(Edit69);
    KDR_BIND(Edit67);
    KDR_BIND(Edit130);
    // Edit130 is bound a second time as DuplicationCounter, so both slots point to the same
    // control.
    find(tables_.DuplicationCounter, QStringLiteral("Edit130"));
    KDR_BIND(EditTemperature);
    KDR_BIND(Edit72);
    KDR_BIND(Edit106);
    KDR_BIND(Edit107);
    KDR_BIND(Edit108);
    // The octet edits are Edit73 to Edit84: the address is 73–76, the mask 77–80 and the gateway
    // 81–84.
    for (u32 i = 0; i < 4; ++i) {
        find(tables_.IpAddress[i], QStringLiteral("Edit%1").arg(73 + i));
        find(tables_.IpMask[i], QStringLiteral("Edit%1").arg(77 + i));
        find(tables_.IpGateway[i], QStringLiteral("Edit%1").arg(81 + i));
    }
    KDR_BIND(CheckBox17);
    KDR_BIND(ComboBox3);
    KDR_BIND(ComboBox4);
    KDR_BIND(Edit70);
    KDR_BIND(Edit71);
    KDR_BIND(ComboBox1);
    KDR_BIND(ComboBox10);
    KDR_BIND(ComboBox9);
    KDR_BIND(ComboBox8);
    KDR_BIND(CheckBox3);
    KDR_BIND(CheckBox6);
    KDR_BIND(CheckBox4);
    KDR_BIND(CheckBox7);
    KDR_BIND(CheckBox16);
    KDR_BIND(CheckBox1);
    KDR_BIND(ComboBox2);
    KDR_BIND(Edit327);
    KDR_BIND(Edit328);
    KDR_BIND(ComboBox7);
    KDR_BIND(Edit131);
    KDR_BIND(CheckBox12);
    KDR_BIND(CheckBox13);
    KDR_BIND(ComboBox5);
    KDR_BIND(ComboBox6);
    KDR_BIND(SafeModeCheckBox);
    KDR_BIND(Edit330);
    KDR_BIND(Edit332);
    KDR_BIND(Edit331);
    KDR_BIND(Edit329);
#undef KDR_BIND
}

// Turns off every control that changes the unit's settings or starts a save, load, default,
// encryption or image operation. Start and Stop are left as they are.
void TMain::DisableSettingsControls()
{
    TMainForm& f = form_;
    for (QWidget* button : {f.ButtonSave, f.ButtonLoad, f.ButtonDefaults})
        button->setEnabled(false);
    f.Interface1->setEnabled(false);
    for (QWidget* list : {f.ComboBox3, f.ComboBox4, f.ComboBox5, f.ComboBox6})
        DisableControl(list);
    f.SafeModeCheckBox->setEnabled(false);
    for (QWidget* edit : {f.Edit70, f.Edit71, f.Edit330, f.Edit327, f.Edit328})
        DisableEdit(edit);
    DisableControl(f.ComboBox7);
    f.CheckBoxLBNEnable->setEnabled(false);
    DisableEdit(f.Edit332);
    f.ButtonSetDoneSound->setEnabled(false);
    f.CheckBoxDoneSound->setEnabled(false);
    DisableEdit(f.Edit331);
    f.ButtonSetFailSound->setEnabled(false);
    f.CheckBoxFailSound->setEnabled(false);
    f.CheckBox1->setEnabled(false);
    for (QWidget* list : {f.ComboBox2, f.ComboBox1, f.ComboBox10, f.ComboBox9, f.ComboBox8})
        DisableControl(list);
    for (QWidget* box : {f.CheckBox3, f.CheckBox6, f.CheckBox4, f.CheckBox7, f.CheckBox16,
                         f.CheckBox12, f.CheckBox13})
        box->setEnabled(false);
    DisableEdit(f.Edit131);
    for (const TMiscFlag& flag : kMiscFlags)
        (f.*flag.box)->setEnabled(false);
    for (QWidget* button : {f.SaveMasterImageButton, f.StopMasterImageButton, f.ButtonEncrypt})
        button->setEnabled(false);
    DisableEdit(f.EditNumberOfFailed);
}

// Adds the unit-wide controls (reboot, password, IP, unit list, DHCP box) and Start/Stop to
// DisableSettingsControls' set.
void TMain::DisableAllControls()
{
    TMainForm& f = form_;
    for (QWidget* button : {f.ButtonReboot, f.ButtonSystemPassword, f.ButtonSaveIp})
        button->setEnabled(false);
    DisableControl(f.DevSelList);
    for (QLineEdit* octet : f.IpOctets)
        DisableEdit(octet);
    f.CheckBox17->setEnabled(false);
    DisableSettingsControls();
    DisableStartStop();
}

void TMain::DisableStartStop()
{
    form_.ButtonStart->setEnabled(false);
    form_.ButtonStop->setEnabled(false);
}

// Re-enables the settings controls from the window's current selections; without a session nothing
// changes. Later steps can override earlier ones, as step 8 does with the box that step 7 enables.
void TMain::UpdateSettingsControls()
{
    if (!session_)
        return;
    TMainForm& f = form_;

    // 1. Sounds and the interface menu.
    f.CheckBoxDoneSound->setEnabled(true);
    EnableEdit(f.Edit332);
    f.ButtonSetDoneSound->setEnabled(true);
    f.CheckBoxFailSound->setEnabled(true);
    EnableEdit(f.Edit331);
    f.ButtonSetFailSound->setEnabled(true);
    f.Interface1->setEnabled(true);

    // 2. The unit list, once every unit has answered.
    if (session_->GetAllDetected())
        EnableControl(f.DevSelList);

    // 3. Mode, source and wait states.
    f.ButtonUpgrade->setEnabled(true);
    for (QWidget* list : {f.ComboBox3, f.ComboBox5, f.ComboBox6})
        EnableControl(list);
    f.SafeModeCheckBox->setEnabled(true);
    EnableControl(f.ComboBox4);
    // CheckBox1 stays off even with a session.
    f.CheckBox1->setEnabled(false);

    // 4. By the operation mode.
    const i32 mode = OperationMode();
    // Example: mode 1 enables ComboBox8 but not ComboBox1. Mode 2 enables both and also unchecks
    // and disables both erase boxes.
    SetUsable(f.ComboBox8, mode >= kModeDuplicateVerify && mode <= kLastListedMode);
    SetUsable(f.ComboBox1, mode == kModeDuplicateVerify || mode == kModeVerifyOnly);
    for (QCheckBox* erase : {f.CheckBox4, f.CheckBox7}) {
        erase->setEnabled(mode != kModeVerifyOnly);
        if (mode == kModeVerifyOnly)
            erase->setChecked(false);
    }

    // 5. Burn-in passes and retries.
    SetUsable(f.ComboBox10, f.CheckBox16->isChecked());
    EnableControl(f.ComboBox9);
    f.CheckBox16->setEnabled(true);

    // 6. By the data source: only a fixed pattern has a pattern, and only
    // the master card has files.
    const int source = f.ComboBox4->currentIndex();
    // Example: source 1 makes Edit71 writable and CheckBox3 unusable; source 0 leaves Edit71
    // read-only and CheckBox3 usable.
    SetWritable(f.Edit71, source == kSourcePattern);
    f.CheckBox3->setEnabled(source != kSourcePattern && source != kSourceRandom);

    // 7.
    EnableEdit(f.Edit330);
    f.CheckBoxLBNEnable->setEnabled(true);

    // 8. A custom size is set unless the offset is 0 and the size the whole
    // card.
    const bool custom =
        !(SizeValue(f.Edit327, false) == 0 && SizeValue(f.Edit328, true) == kAllOnes);
    // Example: offset "0" with size "*" is not custom, so the box is cleared and both edits lock.
    // Offset "0" with size "1000" is custom and unlocks both edits and ComboBox7.
    f.CheckBoxLBNEnable->setChecked(custom);
    SetWritable(f.Edit327, custom);
    SetWritable(f.Edit328, custom);
    SetUsable(f.ComboBox7, custom);

    // 9. Commands and the remaining settings.
    f.CheckBox6->setEnabled(true);
    for (QWidget* button :
         {f.ButtonSave, f.ButtonLoad, f.ButtonDefaults, f.SaveMasterImageButton, f.ButtonReboot})
        button->setEnabled(true);
    f.CheckBox12->setEnabled(true);
    f.CheckBox13->setEnabled(true);
    EnableEdit(f.Edit131);
    for (const TMiscFlag& flag : kMiscFlags)
        (f.*flag.box)->setEnabled(true);

    // 10. The failure count belongs to the fail sound.
    SetWritable(f.EditNumberOfFailed, f.CheckBoxFailSound->isChecked());
}

// The octets are enabled, then locked again when CheckBox17, the DHCP box of the IP snapshot, is
// checked.
void TMain::UpdateIpControls()
{
    form_.ButtonSaveIp->setEnabled(true);
    for (QLineEdit* octet : form_.IpOctets)
        EnableEdit(octet);
    if (form_.CheckBox17->isChecked())
        for (QLineEdit* octet : form_.IpOctets)
            DisableEdit(octet);
    form_.CheckBox17->setEnabled(true);
}

void TMain::ShowMiscFlags(u32 testCode)
{
    // Each misc flag box shows its bit of testCode; a clear bit unchecks its box.
    for (const TMiscFlag& flag : kMiscFlags)
        (form_.*flag.box)->setChecked((testCode & flag.bit) != 0);
}

void TMain::ShowConfiguration(const u32* block)
{
    editor_->ShowConfiguration(block);
}

u32 TMain::CustomSizeUnit() const
{
    return editor_->CustomSizeUnit();
}

i32 TMain::OperationMode() const
{
    return editor_->OperationMode();
}

// Copies the settings controls into a plain snapshot, so other code can use them without the
// widgets. Lists give their indices, and text fields are copied as typed.
KdrConfigSnapshot TMain::TakeConfigSnapshot() const
{
    const TMainForm& f = form_;
    KdrConfigSnapshot s;
    s.opMode = OperationMode();
    s.eraseBefore = f.CheckBox4->isChecked();
    s.eraseAfter = f.CheckBox7->isChecked();
    s.burnIn = f.CheckBox16->isChecked();
    s.dataSource = f.ComboBox4->currentIndex();
    s.filesOnly = f.CheckBox3->isChecked();
    s.misSizeAction = f.ComboBox8->currentIndex();
    s.autoStart = f.CheckBox6->isChecked();
    s.verifyCount = f.ComboBox1->currentIndex();
    s.preTestCount = f.ComboBox10->currentIndex();
    s.retryCount = f.ComboBox9->currentIndex();
    s.fillPattern = ZText(f.Edit71->text());
    s.fansOnTemperature = ZText(f.Edit330->text());
    s.masterWsAdjust = f.ComboBox5->currentIndex();
    s.slavesWsAdjust = f.ComboBox6->currentIndex();
    s.safeMode = f.SafeModeCheckBox->isChecked();
    s.recoverHardware = f.CheckBox12->isChecked();
    s.recoverSoftware = f.CheckBox13->isChecked();
    s.debugMode = ZText(f.Edit131->text());
    s.sizeUnit = static_cast<i32>(CustomSizeUnit());
    s.startingLbn = ZText(f.Edit327->text());
    s.operationSize = ZText(f.Edit328->text());
    return s;
}

// IpOctets holds the address in 0–3, the mask in 4–7 and the gateway in 8–11, the order
// BindControls gives them.
KdrIpSnapshot TMain::TakeIpSnapshot() const
{
    KdrIpSnapshot s;
    for (u32 i = 0; i < 4; ++i) {
        s.address[i] = ZText(form_.IpOctets[i]->text());
        s.mask[i] = ZText(form_.IpOctets[4 + i]->text());
        s.gateway[i] = ZText(form_.IpOctets[8 + i]->text());
    }
    s.dhcp = form_.CheckBox17->isChecked();
    return s;
}

// --- the program's start and end ---

void TMain::FormCreate(const TMainSetup& setup)
{
    // SetForms must come first: it builds sessionUi_, which StartConnectionThreads hands to the
    // service thread. ReadProfile fills firmwareImage_ before UpdatePrep receives it.
    SetForms(setup.forms);
    sessionConfig_ = setup.session;
    BindControls();
    DisableAllControls();
    move(0, 0);
    ReadProfile(setup.profilePath, setup.programDir);
    if (forms_->UpdatePrep)
        forms_->UpdatePrep->SetFirmwareImage(firmwareImage_);
    StartConnectionThreads();
}

void TMain::SetForms(TKdrForms* forms)
{
    forms_ = forms;
    sessionUi_ = std::make_unique<TWindowSessionUi>(*this, *forms_, GuiCmdQueue);
}

void TMain::closeEvent(QCloseEvent* event)
{
    // The close is always accepted; FormCloseQuery does its work only on the first call.
    FormCloseQuery();
    event->accept();
}

void TMain::showEvent(QShowEvent* event)
{
    // The maximized state read from the profile is applied at the first show only.
    if (startMaximized_) {
        startMaximized_ = false;
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    QMainWindow::showEvent(event);
}

void TMain::FormCloseQuery()
{
    // AppClosing is published with release order before any thread is stopped.
    if (closed_)
        return;
    closed_ = true;
    AppClosing.store(1, std::memory_order_release);
    if (ServiceThread)
        StopThreads();
    // The profile is written only when it has a path.
    if (!profile_.Path().empty())
        WriteProfile();
}

void TMain::Dispatch(u32 message)
{
    if (message == kShowInterrogationMessage)
        ShowDeviceInterrogation();
}

void TMain::ShowDeviceInterrogation()
{
    // Does nothing before the forms are set or while the dialog is already shown. The visibility
    // flag brackets the modal exec, so the session UI knows while it is open.
    if (!forms_)
        return;
    TDevInterrogate* dialog = forms_->DevInterrogate;
    if (dialog->isVisible())
        return;
    dialog->ResetLines();
    sessionUi_->SetInterrogationVisible(true);
    dialog->exec();
    sessionUi_->SetInterrogationVisible(false);
}

void TMain::StartConnectionThreads()
{
    // The handlers are made once and kept when the threads are restarted.
    if (!handlers_)
        handlers_ = std::make_unique<TGuiCmdHandlers>(TGuiCmdContext{
            *this, *this, boxes_, GuiCmdQueue, forms_->SystemPsw, forms_->MasterImagePrep});
    LowLogThread = new TLowLogThread(false, LinkLogFolder() + "/rxtxdump.bin");
    // The queue thread runs at once. The service thread is made suspended, so its priority and
    // session link are set before Resume.
    GuiSyncThread = new TGuiSyncThread(false, GuiCmdQueue, *handlers_);
    ServiceThread = new TServiceThread(true, *sessionUi_, LowLogThread, sessionConfig_);
    ServiceThread->SetPriority(tpTimeCritical);
    sessionUi_->SetSessionThread(ServiceThread);
    SetSession(&serviceView_);
    if (!ServiceThread->Resume())
        ZuFatalSys("Could not start the service thread", -1);
    // The time thread comes last, since it takes the service thread's dispatcher.
    TimeThread = new TTimeThread(false, ServiceThread->Dispatcher, handlers_->SlotRows());
}

void TMain::StopConnectionThreads()
{
    // The controls go off even when no thread runs; the status panel is blanked and reset to black
    // only when there are threads to stop.
    DisableAllControls();
    if (!ServiceThread)
        return;
    form_.Panel1->setText(QString());
    QPalette palette = form_.Panel1->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    form_.Panel1->setPalette(palette);
    StopThreads();
}

void TMain::StopThreads()
{
    // The time thread, which uses the service thread's dispatcher, stops first. The service
    // thread, which was given LowLogThread, stops before it. Each thread is waited for before the
    // next one is asked.
    TThreadBase* const order[] = {TimeThread, ServiceThread, GuiSyncThread, LowLogThread};
    for (TThreadBase* thread : order) {
        if (!thread)
            continue;
        thread->Terminate();
        if (!TGuiHost::WaitFor(*thread))
            ZuInternal("A worker thread was stopped from inside its own call to the window");
    }
    // Only after every thread has ended is the session detached and the threads deleted. Each
    // global is cleared, so a later call from the destructor finds nothing to stop.
    SetSession(nullptr);
    if (sessionUi_)
        sessionUi_->SetSessionThread(nullptr);
    delete TimeThread;
    TimeThread = nullptr;
    delete ServiceThread;
    ServiceThread = nullptr;
    // Closes both log files.
    delete GuiSyncThread;
    GuiSyncThread = nullptr;
    delete LowLogThread;
    LowLogThread = nullptr;
}

// --- the profile ---

void TMain::ProfileMessage(const char* text)
{
    // An error box for a profile value out of range; reading goes on with the default value.
    TMessageBox box;
    box.caption = QStringLiteral("Error");
    box.text = QString::fromLatin1(text);
    box.icon = TBoxIcon::Exclamation;
    TGuiHost::MessageBox(box);
}

void TMain::ReadProfile(const std::string& path, const zString& programDir)
{
    // An unreadable file reads as empty; the write at the close then keeps
    // the file as it is and says so.
    profile_.Load(path);
    const TProfileValues v = TMainProfile::Read(profile_, programDir);
    TMainForm& f = form_;

    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, a default desktop size bounds the window.
    const QRect desktop = screen ? screen->geometry() : QRect(0, 0, kDefaultWidth, kDefaultHeight);
    int width = TMainForm::kDesignWidth;
    int height = TMainForm::kDesignHeight;
    // Example: on a 1920-wide desktop, right() is 1919, so a stored width of 2500 becomes 1920. A
    // width under kMinimumWidth keeps the design width and shows a message.
    if (v.width >= kMinimumWidth)
        width = static_cast<int>(std::min<i64>(v.width, desktop.right() + 1));
    else
        ProfileMessage("Illegal window width in configuration file.");
    if (v.height >= kMinimumHeight)
        height = static_cast<int>(std::min<i64>(v.height, desktop.bottom() + 1));
    else
        ProfileMessage("Illegal window height in configuration file.");
    resize(width, height);
    // Maximized only sets the flag; showEvent applies it once the window is shown.
    if (v.state == TMainProfile::kStateMaximized)
        startMaximized_ = true;
    else if (v.state != TMainProfile::kStateNormal)
        ProfileMessage("Illegal window state in configuration file.");

    logsPath_ = v.logsPath;
    SetLogsPath(logsPath_);
    f.CheckBoxDevLogFile->setChecked(v.devLog);
    f.CheckBoxBinaryRxLogFile->setChecked(v.binLog);
    f.CheckboxLAPDFile->setChecked(v.lapdLog);
    f.CheckBoxSysLogFile->setChecked(v.sysLog);
    f.CheckBoxEraseGlobalLog->setChecked(v.eraseGlobalLog);
    f.CheckBoxEraseDevLog->setChecked(v.eraseDevLog);
    f.CheckBoxEraseBinaryLog->setChecked(v.eraseBinaryLog);
    f.CheckboxEraseLAPD->setChecked(v.eraseLapdLog);
    firmwareImage_ = v.firmwareImage;
    InterfaceType.store(v.interfaceType, std::memory_order_release);
    SetHostAddress(v.hostAddress);
    f.Edit332->setText(QText(v.doneSound));
    f.CheckBoxDoneSound->setChecked(v.doneEnabled);
    f.Edit331->setText(QText(v.failSound));
    f.CheckBoxFailSound->setChecked(v.failEnabled);
    f.EditNumberOfFailed->setText(QText(v.numberOfFailed));
    // Publishes the log and fail-limit values just read, before FormCreate starts any thread.
    PublishSettings();
}

void TMain::WriteProfile()
{
    const TMainForm& f = form_;
    TProfileValues v;
    v.width = width();
    v.height = height();
    v.state = isMaximized() ? TMainProfile::kStateMaximized : TMainProfile::kStateNormal;
    v.logsPath = logsPath_;
    v.devLog = f.CheckBoxDevLogFile->isChecked();
    v.binLog = f.CheckBoxBinaryRxLogFile->isChecked();
    v.lapdLog = f.CheckboxLAPDFile->isChecked();
    v.sysLog = f.CheckBoxSysLogFile->isChecked();
    v.eraseGlobalLog = f.CheckBoxEraseGlobalLog->isChecked();
    v.eraseDevLog = f.CheckBoxEraseDevLog->isChecked();
    v.eraseBinaryLog = f.CheckBoxEraseBinaryLog->isChecked();
    v.eraseLapdLog = f.CheckboxEraseLAPD->isChecked();
    // The update dialog's current image replaces the one read at start-up.
    if (forms_ && forms_->UpdatePrep)
        firmwareImage_ = forms_->UpdatePrep->FirmwareImage();
    v.firmwareImage = firmwareImage_;
    v.interfaceType = InterfaceType.load(std::memory_order_acquire);
    v.hostAddress = GetHostAddress();
    v.doneSound = ZText(f.Edit332->text());
    v.failSound = ZText(f.Edit331->text());
    v.doneEnabled = f.CheckBoxDoneSound->isChecked();
    v.failEnabled = f.CheckBoxFailSound->isChecked();
    v.numberOfFailed = ZText(f.EditNumberOfFailed->text());
    // Its state is saved: no line logged from here on opens SysLog.log again.
    f.CheckBoxSysLogFile->setChecked(false);

    // A failed Save replaces the line-break message, so only the last problem is reported, and
    // only as a warning.
    zString problem;
    if (!TMainProfile::Write(profile_, v))
        problem = "a value holds a line break and was not saved";
    if (!profile_.Save()) {
        zString error;
        problem = ZuSysErrText(error, 0xFFFFFFFFu);
    }
    if (problem.GetLen()) {
        zString text;
        ZuWarning(zSprintf(text, "The settings could not be saved in %s -- %s",
                           profile_.Path().c_str(), problem));
    }
}

void TMain::PublishSettings()
{
    const TMainForm& f = form_;
    PublishedSettings.lapdLog.store(f.CheckboxLAPDFile->isChecked());
    PublishedSettings.eraseLapdLog.store(f.CheckboxEraseLAPD->isChecked());
    PublishedSettings.binaryLog.store(f.CheckBoxBinaryRxLogFile->isChecked());
    PublishedSettings.eraseBinaryLog.store(f.CheckBoxEraseBinaryLog->isChecked());
    PublishedSettings.failLimit.store(
        DecTextToUInt(ZText(f.EditNumberOfFailed->text()), kMaxFailLimit));
}

// --- the logs ---

void TMain::WriteGlobalLog(u32 deviceIndex, const zString& text)
{
    globalLog_->WriteGlobalLog(deviceIndex, text);
}

void TMain::WriteDeviceLogLine(const zString& line)
{
    deviceLog_->WriteLine(line);
}

void TMain::WriteDeviceLog(const zString& text)
{
    deviceLog_->WriteDeviceLog(text);
}

void TMain::FlushLogs()
{
    // The device log is handled before the global log, both here and in CloseLogs.
    deviceLog_->Flush();
    globalLog_->Flush();
}

void TMain::CloseLogs()
{
    deviceLog_->Close();
    globalLog_->Close();
}

// --- the operator's commands ---

void TMain::ConnectCommands()
{
    TMainForm& f = form_;
    // click connects a button's clicked signal to a handler without arguments; the checked flag
    // the signal carries is dropped.
    auto click = [this](QAbstractButton* button, void (TMain::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, handler);
    };
    click(f.ButtonStart, &TMain::ButtonStartClick);
    click(f.ButtonStop, &TMain::ButtonStopClick);
    click(f.ButtonSave, &TMain::ButtonSaveClick);
    click(f.ButtonLoad, &TMain::ButtonLoadClick);
    click(f.ButtonDefaults, &TMain::ButtonDefaultsClick);
    click(f.ButtonSaveIp, &TMain::ButtonSaveIpClick);
    click(f.ButtonReboot, &TMain::ButtonRebootClick);
    click(f.ButtonSystemPassword, &TMain::ButtonSystemPasswordClick);
    click(f.ButtonEncrypt, &TMain::ButtonEncryptClick);
    click(f.SaveMasterImageButton, &TMain::SaveMasterImageButtonClick);
    click(f.StopMasterImageButton, &TMain::StopMasterImageButtonClick);
    click(f.Button2, &TMain::Button2Click);
    click(f.Button3, &TMain::Button3Click);
    click(f.ButtonSetDoneSound, &TMain::ButtonSetDoneSoundClick);
    click(f.ButtonSetFailSound, &TMain::ButtonSetFailSoundClick);
    click(f.ButtonUpgrade, &TMain::ButtonUpgradeClick);
    connect(f.Interface1, &QAction::triggered, this, &TMain::Interface1Click);
    connect(f.About1, &QAction::triggered, this, &TMain::About1Click);
    connect(f.copt1, &QAction::triggered, this, &TMain::copt1Click);
    connect(f.SelectAll1, &QAction::triggered, this, &TMain::SelectAll1Click);
    // The boxes whose state a worker acts on publish it at once.
    for (QCheckBox* box : {f.CheckboxLAPDFile, f.CheckboxEraseLAPD, f.CheckBoxBinaryRxLogFile,
                           f.CheckBoxEraseBinaryLog})
        connect(box, &QCheckBox::toggled, this, &TMain::PublishSettings);
    // Every edit of the failure count republishes all the settings at once.
    connect(f.EditNumberOfFailed, &QLineEdit::textChanged, this, &TMain::PublishSettings);
}

void TMain::ButtonStartClick()
{
    // Each request below is skipped when no service thread exists, as after StopConnectionThreads.
    if (ServiceThread)
        ServiceThread->RequestOperation(kOperationStart);
}

void TMain::ButtonStopClick()
{
    if (ServiceThread)
        ServiceThread->RequestOperation(kOperationStop);
}

void TMain::ButtonSaveClick()
{
    // The settings controls go off before the request and stay off until UpdateSettingsControls
    // runs again.
    DisableSettingsControls();
    if (ServiceThread)
        ServiceThread->RequestSaveSettings();
}

void TMain::ButtonLoadClick()
{
    DisableSettingsControls();
    if (ServiceThread)
        ServiceThread->RequestLoadSettings();
}

void TMain::ButtonDefaultsClick()
{
    DisableSettingsControls();
    if (ServiceThread)
        ServiceThread->RequestDefaults();
}

void TMain::ButtonSaveIpClick()
{
    if (ServiceThread)
        ServiceThread->RequestSaveIp();
    // The reboot question is asked even without a service thread; a Yes then sends nothing.
    RebootQuestion();
}

void TMain::ButtonRebootClick()
{
    if (ServiceThread)
        ServiceThread->RequestReboot();
}

void TMain::RebootQuestion()
{
    // ServiceThread is checked after the answer, since the modal box runs other events meanwhile.
    if (boxes_.AskYesNo(kRebootQuestion) == kIdYes && ServiceThread)
        ServiceThread->RequestReboot();
}

void TMain::ButtonSystemPasswordClick()
{
    // A cancelled password dialog sends nothing and asks nothing.
    if (forms_->SystemPsw->exec() != QDialog::Accepted)
        return;
    if (ServiceThread)
        ServiceThread->RequestSetSystemPassword(forms_->SystemPsw->Password().GetPtr());
    RebootQuestion();
}

void TMain::Interface1Click()
{
    TInterfaceSelect* dialog = forms_->InterfaceSelect;
    // The dialog opens on the current type and host, with the status in the window text colour.
    dialog->SetParameters(static_cast<u8>(InterfaceType.load(std::memory_order_acquire)),
                          GetHostAddress(), kClWindowTextColour, "Please select interface");
    if (dialog->exec() != QDialog::Accepted)
        return;
    u8 type = 0;
    zString host;
    dialog->GetParameters(type, host);
    // The choice is stored, with release order, before the change is requested.
    InterfaceType.store(type, std::memory_order_release);
    SetHostAddress(host);
    if (ServiceThread)
        ServiceThread->RequestInterfaceChange();
}

void TMain::ButtonEncryptClick()
{
    if (forms_->EncryptControl->exec() == QDialog::Accepted && ServiceThread)
        ServiceThread->RequestEncryption(forms_->EncryptControl->GetEncryptionKey());
}

void TMain::SaveMasterImageButtonClick()
{
    if (ServiceThread)
        ServiceThread->RequestMasterImageSave();
    // Both image buttons stay off until a handler answers: ShowMasterCard enables Stop Image, and
    // ImageSaveEnded re-enables Save Image.
    form_.SaveMasterImageButton->setEnabled(false);
    form_.StopMasterImageButton->setEnabled(false);
}

void TMain::StopMasterImageButtonClick()
{
    // Stopping an image save sends the same stop request as the Stop button.
    if (ServiceThread)
        ServiceThread->RequestOperation(kOperationStop);
}

void TMain::About1Click()
{
    forms_->About->exec();
}

void TMain::Button2Click()
{
    forms_->WaitStateMsg->exec();
}

void TMain::Button3Click()
{
    forms_->SafeModeMsg->exec();
}

void TMain::copt1Click()
{
    form_.MemoLog->copy();
}

void TMain::SelectAll1Click()
{
    form_.MemoLog->selectAll();
}

void TMain::ButtonSetDoneSoundClick()
{
    ChooseSoundFile(form_.Edit332);
}

void TMain::ButtonSetFailSoundClick()
{
    ChooseSoundFile(form_.Edit331);
}

void TMain::ButtonUpgradeClick()
{
    ::ButtonUpgradeClick(updateHost_, *forms_->UpdatePrep, *forms_->UpdateProc);
}

void TMain::ChooseSoundFile(QLineEdit* edit)
{
    // An empty path is taken as no choice, and the edit keeps its text.
    const QString path =
        openFileName(this, QString::fromLatin1(kSoundFilter), QString::fromLatin1(kSoundSuffix));
    if (!path.isEmpty())
        edit->setText(path);
}
