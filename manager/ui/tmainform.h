// The main window's widget tree: every control of the form with its name,
// caption, items and design state. It makes the controls and lays them out;
// the rules that enable them and the handlers live in TMain. The members
// carry the form's control names.
#pragma once

#include "zutypes.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QWidget;
class TPortGrid;

class TMainForm
{
public:
    static constexpr int kDesignWidth = 1008;
    static constexpr int kDesignHeight = 722;
    static constexpr u32 kIpOctets = 12;

    // Builds the whole tree into window (menu bar and a scrolling central
    // widget).
    explicit TMainForm(QMainWindow* window);

    // Top level.
    QTabWidget* MainPageControl = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* GlobalLogTab = nullptr;
    QPushButton* ButtonStart = nullptr;
    QPushButton* ButtonStop = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QAction* Interface1 = nullptr;
    QAction* About1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* copt1 = nullptr;
    QAction* SelectAll1 = nullptr;

    // The KDR page, below its settings pages.
    QTabWidget* PageControl2 = nullptr;
    QPushButton* ButtonSave = nullptr;
    QPushButton* ButtonLoad = nullptr;
    QPushButton* ButtonDefaults = nullptr;
    QComboBox* DevSelList = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* CurOpString = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QGroupBox* GroupBox9 = nullptr;
    QLabel* AllOpString = nullptr;
    QGroupBox* GroupBox7 = nullptr;
    QLabel* LastErrorString = nullptr;
    QLabel* Panel1 = nullptr;
    QCheckBox* CheckBox1 = nullptr; // never visible
    QComboBox* ComboBox2 = nullptr; // never visible

    // Monitor.
    TPortGrid* PortGrid = nullptr;

    // Device information.
    QLineEdit* Edit64 = nullptr;
    QLineEdit* Edit65 = nullptr;
    QLineEdit* Edit66 = nullptr;
    QLineEdit* Edit68 = nullptr;
    QLineEdit* Edit69 = nullptr;
    QLineEdit* Edit67 = nullptr;
    QLineEdit* Edit130 = nullptr;
    QLineEdit* EditTemperature = nullptr;
    QPushButton* ButtonReboot = nullptr;
    QPushButton* ButtonUpgrade = nullptr;
    QPushButton* ButtonSystemPassword = nullptr; // not visible

    // IP settings. IpOctets[i] is Edit73 + i: address, mask, gateway, each
    // first octet first.
    QLineEdit* IpOctets[kIpOctets] = {};
    QCheckBox* CheckBox17 = nullptr;
    QPushButton* ButtonSaveIp = nullptr;
    QLineEdit* Edit72 = nullptr;
    QLineEdit* Edit106 = nullptr;
    QLineEdit* Edit107 = nullptr;
    QLineEdit* Edit108 = nullptr;

    // Duplication settings.
    QComboBox* ComboBox3 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    QLineEdit* Edit70 = nullptr;
    QPushButton* Button1 = nullptr;
    QLineEdit* Edit71 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QComboBox* ComboBox8 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox6 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QCheckBox* CheckBox16 = nullptr;
    QComboBox* ComboBox10 = nullptr;
    QCheckBox* CheckBoxLBNEnable = nullptr;
    QComboBox* ComboBox7 = nullptr;
    QLineEdit* Edit327 = nullptr;
    QLineEdit* Edit328 = nullptr;
    QPushButton* ButtonEncrypt = nullptr;

    // Device log.
    QPlainTextEdit* MemoAuxLog = nullptr;
    QCheckBox* CheckBoxDevLogFile = nullptr;
    QCheckBox* CheckBoxBinaryRxLogFile = nullptr;
    QCheckBox* CheckboxLAPDFile = nullptr;
    QCheckBox* CheckBoxEraseDevLog = nullptr;
    QCheckBox* CheckBoxEraseBinaryLog = nullptr;
    QCheckBox* CheckboxEraseLAPD = nullptr;

    // Tools.
    QPushButton* SaveMasterImageButton = nullptr;
    QPushButton* StopMasterImageButton = nullptr;
    QLineEdit* EditTotalLBN = nullptr;
    QLineEdit* EditImageSize = nullptr;
    QLineEdit* EditCurLBN = nullptr;
    QLineEdit* EditSaveFileName = nullptr;

    // Debug.
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QCheckBox* CheckBox8 = nullptr;
    QCheckBox* CheckBox9 = nullptr;
    QCheckBox* CheckBox10 = nullptr;
    QCheckBox* CheckBox11 = nullptr;
    QCheckBox* CheckBox14 = nullptr;
    QCheckBox* CheckBox15 = nullptr;
    QComboBox* ComboBox9 = nullptr;
    QLineEdit* Edit131 = nullptr;
    QCheckBox* CheckBox12 = nullptr;
    QCheckBox* CheckBox13 = nullptr;
    QComboBox* ComboBox5 = nullptr;
    QComboBox* ComboBox6 = nullptr;
    QCheckBox* SafeModeCheckBox = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QLineEdit* Edit330 = nullptr;

    // Audio alarms.
    QCheckBox* CheckBoxDoneSound = nullptr;
    QLineEdit* Edit332 = nullptr;
    QPushButton* ButtonSetDoneSound = nullptr;
    QCheckBox* CheckBoxFailSound = nullptr;
    QLineEdit* Edit331 = nullptr;
    QPushButton* ButtonSetFailSound = nullptr;
    QLineEdit* EditNumberOfFailed = nullptr;

    // Global log.
    QTextEdit* MemoLog = nullptr;
    QCheckBox* CheckBoxSysLogFile = nullptr;
    QCheckBox* CheckBoxEraseGlobalLog = nullptr;
    QProgressBar* QueueStateProgressBar = nullptr;
    QProgressBar* BufStateProgressBar = nullptr;

private:
    void BuildMenus(QMainWindow* window);
    QWidget* BuildKdrPage(QWidget* parent);
    QWidget* BuildMonitorPage(QWidget* parent);
    QWidget* BuildDeviceInfoPage(QWidget* parent);
    QWidget* BuildIpPage(QWidget* parent);
    QWidget* BuildDuplicationPage(QWidget* parent);
    QWidget* BuildDeviceLogPage(QWidget* parent);
    QWidget* BuildToolsPage(QWidget* parent);
    QWidget* BuildDebugPage(QWidget* parent);
    QWidget* BuildAudioPage(QWidget* parent);
    QWidget* BuildGlobalLogPage(QWidget* parent);
};

// The debug boxes and the bit of the test-code word each one shows.
struct TMiscFlag {
    QCheckBox* TMainForm::*box;
    u32 bit;
};
inline constexpr TMiscFlag kMiscFlags[] = {
    {&TMainForm::CheckBox2, 0x002},  {&TMainForm::CheckBox5, 0x004},
    {&TMainForm::CheckBox8, 0x008},  {&TMainForm::CheckBox9, 0x010},
    {&TMainForm::CheckBox10, 0x020}, {&TMainForm::CheckBox11, 0x040},
    {&TMainForm::CheckBox14, 0x080}, {&TMainForm::CheckBox15, 0x100},
};
