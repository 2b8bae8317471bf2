/*
 * Builds the main window's widget tree in the GUI thread: a menu bar and a context menu, then a
 * scroll area that holds a tab control with the unit's page and the global log page, with the
 * Start and Stop buttons below it. The constructor drives the build, and each Build*Page method
 * makes one tab's widgets and stores their pointers in the form's members. Each control also gets
 * an object name through Named, so it can be looked up in the widget tree by that name. Lists
 * start with no entry current, and most read-only fields show "N/A" until values from the unit are
 * written into them.
 */
#include "tmainform.h"

#include "controlenable.h"
#include "tportgrid.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <initializer_list>

namespace
{

// The placeholder that read-only fields and status labels show before the unit has reported
// anything.
const char kNotAvailable[] = "N/A";
// A fixed width in pixels, used by each IP octet edit and by the failed-drives count edit.
constexpr int kOctetWidth = 40;

// Turns a narrow literal into a QString as UTF-8; every caption and object name on the form goes
// through it.
QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

// Sets the object name and returns the same pointer with its own type, so a maker can name a
// widget and keep its derived pointer in one expression (Named(new QComboBox(...)) stays a
// QComboBox*).
template <typename T> T* Named(T* widget, const char* name)
{
    widget->setObjectName(Text(name));
    return widget;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* text = "")
{
    return Named(new QLineEdit(Text(text), parent), name);
}

// The operator cannot type into it, but the text can still be selected and copied, and the code
// can still set it.
QLineEdit* MakeReadOnly(QWidget* parent, const char* name, const char* text = "")
{
    QLineEdit* edit = MakeEdit(parent, name, text);
    edit->setReadOnly(true);
    return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption)
{
    return Named(new QCheckBox(Text(caption), parent), name);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption)
{
    return Named(new QPushButton(Text(caption), parent), name);
}

// A drop-down list; it shows no entry until the unit's settings arrive.
QComboBox* MakeList(QWidget* parent, const char* name, std::initializer_list<const char*> items)
{
    auto* list = Named(new QComboBox(parent), name);
    for (const char* item : items)
        list->addItem(Text(item));
    // Adding the first item to an empty QComboBox makes that item current, so the index is reset
    // to -1 afterwards to leave the list blank.
    list->setCurrentIndex(-1);
    return list;
}

// Fills the entries "1" to count, so index i shows i + 1; with count 5, index 0 is "1" and index 4
// is "5". Like MakeList, it leaves no entry current.
QComboBox* MakeNumberList(QWidget* parent, const char* name, int count)
{
    auto* list = Named(new QComboBox(parent), name);
    for (int i = 1; i <= count; ++i)
        list->addItem(QString::number(i));
    list->setCurrentIndex(-1);
    return list;
}

// A caption whose accelerator moves the focus to buddy.
QLabel* MakeCaption(QWidget* parent, const char* caption, QWidget* buddy)
{
    auto* label = new QLabel(Text(caption), parent);
    // The ampersand in the caption sets the accelerator: "Operation &Mode" makes Alt+M move the
    // focus to the list.
    label->setBuddy(buddy);
    return label;
}

// A label that shows text from the unit: plain text, never markup.
QLabel* MakeStatus(QWidget* parent, const char* name, const char* text)
{
    auto* label = Named(new QLabel(Text(text), parent), name);
    // By default QLabel guesses whether the text is rich text, so a string from the unit that
    // looks like markup would be rendered as markup instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* title)
{
    return Named(new QGroupBox(Text(title), parent), name);
}

QProgressBar* MakeProgress(QWidget* parent, const char* name)
{
    auto* bar = Named(new QProgressBar(parent), name);
    // A range of 0 to 100, so each bar made here is driven in percent.
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

// A form row whose caption is the field's buddy.
void AddRow(QFormLayout* form, QWidget* parent, const char* caption, QWidget* field)
{
    form->addRow(MakeCaption(parent, caption, field), field);
}

} // namespace

TMainForm::TMainForm(QMainWindow* window)
{
    // The menus must come first: BuildGlobalLogPage connects the memo's context-menu signal with
    // PopupMenu1 as its context object, and no connection is made while that pointer is still
    // null.
    BuildMenus(window);

    // The form is laid out for its design size; a smaller window scrolls.
    auto* scroll = Named(new QScrollArea(window), "MainScroll");
    // With a resizable widget, the content stretches to fill a larger viewport, and scroll bars
    // appear only when the window is smaller than the content's minimum size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = Named(new QWidget(scroll), "MainContent");
    auto* layout = new QVBoxLayout(content);

    // The tab order is fixed here: the unit's page is index 0 and the global log is index 1.
    MainPageControl = Named(new QTabWidget(content), "MainPageControl");
    TabSheet1 = BuildKdrPage(MainPageControl);
    MainPageControl->addTab(TabSheet1, Text(" KDR 1"));
    GlobalLogTab = BuildGlobalLogPage(MainPageControl);
    MainPageControl->addTab(GlobalLogTab, Text("Global Log"));
    // Stretch factor 1 gives all the spare height to the tabs, so the button row below keeps its
    // natural height.
    layout->addWidget(MainPageControl, 1);

    auto* buttons = new QHBoxLayout;
    ButtonStart = MakeButton(content, "ButtonStart", "&Start");
    ButtonStop = MakeButton(content, "ButtonStop", "Sto&p");
    buttons->addWidget(ButtonStart);
    buttons->addWidget(ButtonStop);
    // The trailing stretch keeps Start and Stop packed at the left edge.
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The content's layout is already filled at this point; QScrollArea needs the widget's layout
    // in place before setWidget, or the widget may stay hidden.
    scroll->setWidget(content);
    // The window takes ownership of the scroll area, and through it of the whole content tree.
    window->setCentralWidget(scroll);
}

void TMainForm::BuildMenus(QMainWindow* window)
{
    MainMenu1 = Named(new QMenuBar(window), "MainMenu1");
    // Interface and About are actions placed directly on the menu bar, with no drop-down, so
    // triggering one is the whole command.
    Interface1 = Named(MainMenu1->addAction(Text("Interface")), "Interface1");
    About1 = Named(MainMenu1->addAction(Text("About")), "About1");
    window->setMenuBar(MainMenu1);

    // This menu is not attached to any bar; it only appears through the global log memo's
    // context-menu request.
    PopupMenu1 = Named(new QMenu(window), "PopupMenu1");
    copt1 = Named(PopupMenu1->addAction(Text("Copy")), "copt1");
    SelectAll1 = Named(PopupMenu1->addAction(Text("Select All")), "SelectAll1");
}

QWidget* TMainForm::BuildKdrPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "TabSheet1");
    auto* layout = new QVBoxLayout(page);

    // The eight sub-tabs are added in the order below, which is also their index order inside
    // PageControl2.
    PageControl2 = Named(new QTabWidget(page), "PageControl2");
    PageControl2->addTab(BuildMonitorPage(PageControl2), Text("Monitor"));
    PageControl2->addTab(BuildDeviceInfoPage(PageControl2), Text("Device Information"));
    PageControl2->addTab(BuildIpPage(PageControl2), Text("IP Settings"));
    PageControl2->addTab(BuildDuplicationPage(PageControl2), Text(" Duplication Settings"));
    PageControl2->addTab(BuildDeviceLogPage(PageControl2), Text("Device Log"));
    PageControl2->addTab(BuildToolsPage(PageControl2), Text("Tools"));
    PageControl2->addTab(BuildDebugPage(PageControl2), Text("Debug"));
    PageControl2->addTab(BuildAudioPage(PageControl2), Text("Audio Alarms"));
    layout->addWidget(PageControl2, 1);

    auto* commands = new QHBoxLayout;
    ButtonSave = MakeButton(page, "ButtonSave", "Sa&ve");
    ButtonLoad = MakeButton(page, "ButtonLoad", "&Load");
    ButtonDefaults = MakeButton(page, "ButtonDefaults", "Load De&faults");
    // The device selector starts empty, with no entry current.
    DevSelList = MakeList(page, "DevSelList", {});
    DevSelList->setMinimumWidth(200);
    commands->addWidget(ButtonSave);
    commands->addWidget(ButtonLoad);
    commands->addWidget(ButtonDefaults);
    commands->addStretch(1);
    commands->addWidget(MakeCaption(page, "Current Device:", DevSelList));
    commands->addWidget(DevSelList);
    layout->addLayout(commands);

    auto* status = new QHBoxLayout;
    GroupBox1 = MakeGroup(page, "GroupBox1", " Current Operation ");
    auto* current = new QVBoxLayout(GroupBox1);
    CurOpString = MakeStatus(GroupBox1, "CurOpString", kNotAvailable);
    ProgressBar1 = MakeProgress(GroupBox1, "ProgressBar1");
    current->addWidget(CurOpString);
    current->addWidget(ProgressBar1);
    GroupBox9 = MakeGroup(page, "GroupBox9", " All Operations ");
    auto* all = new QVBoxLayout(GroupBox9);
    AllOpString = MakeStatus(GroupBox9, "AllOpString", kNotAvailable);
    all->addWidget(AllOpString);
    GroupBox7 = MakeGroup(page, "GroupBox7", " Last Error ");
    auto* last = new QVBoxLayout(GroupBox7);
    LastErrorString = MakeStatus(GroupBox7, "LastErrorString", kNotAvailable);
    last->addWidget(LastErrorString);
    // Stretch factors 2:1:1 give Current Operation half the row's width; in an 800-pixel row that
    // is about 400, 200 and 200 pixels before margins.
    status->addWidget(GroupBox1, 2);
    status->addWidget(GroupBox9, 1);
    status->addWidget(GroupBox7, 1);
    layout->addLayout(status);

    // A sunken, centred status line that starts empty rather than with "N/A".
    Panel1 = MakeStatus(page, "Panel1", "");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setAlignment(Qt::AlignCenter);
    layout->addWidget(Panel1);

    // Kept for the operation mask's format bit; the operator never sees them.
    CheckBox1 = MakeCheck(page, "CheckBox1", "Format Slave Cards &Before Duplication");
    ComboBox2 =
        MakeList(page, "ComboBox2",
                 {"FAT16-Quick", "FAT16-Low-Level", "FAT32-Quick", "FAT32-Low-Level", "Zeroize"});
    QLabel* formatCaption = MakeCaption(page, "Forma&t Mode", ComboBox2);
    // The casts give the braced list one element type, which std::initializer_list needs. The
    // caption is parented to the page but sits in no layout, so hiding it keeps it from being
    // drawn at the page's top-left corner.
    for (QWidget* hidden : {static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(ComboBox2),
                            static_cast<QWidget*>(formatCaption)})
        hidden->setVisible(false);
    return page;
}

QWidget* TMainForm::BuildMonitorPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "TabSheet2");
    auto* layout = new QVBoxLayout(page);
    // The Monitor tab holds nothing but the port grid.
    PortGrid = new TPortGrid(page);
    layout->addWidget(PortGrid);
    return page;
}

QWidget* TMainForm::BuildDeviceInfoPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "TabSheet5");
    auto* layout = new QVBoxLayout(page);

    QGroupBox* system = MakeGroup(page, "GroupSystemInformation", " System Information ");
    auto* form = new QFormLayout(system);
    // Each row ties a member pointer to its object name and caption, so a single loop creates and
    // lays out all seven fields; the array order is the order they are displayed in.
    struct {
        QLineEdit** edit;
        const char* name;
        const char* caption;
    } const rows[] = {
        {&Edit64, "Edit64", "Firmware Version"},
        {&Edit65, "Edit65", "Number of Ports"},
        {&Edit66, "Edit66", "Flash Media Type"},
        {&Edit68, "Edit68", "Device Copyright"},
        {&Edit69, "Edit69", "Low Level"},
        {&Edit67, "Edit67", "Serial Number:"},
        {&Edit130, "Edit130", "Duplication Counter:"},
    };
    for (const auto& row : rows) {
        *row.edit = MakeReadOnly(system, row.name, kNotAvailable);
        AddRow(form, system, row.caption, *row.edit);
    }
    layout->addWidget(system);

    QGroupBox* temperature = MakeGroup(page, "GroupTemperature", " Temperature ");
    auto* inner = new QVBoxLayout(temperature);
    EditTemperature = MakeReadOnly(temperature, "EditTemperature", kNotAvailable);
    inner->addWidget(EditTemperature);
    layout->addWidget(temperature);

    auto* buttons = new QHBoxLayout;
    ButtonReboot = MakeButton(page, "ButtonReboot", "Re&boot Device");
    ButtonUpgrade = MakeButton(page, "ButtonUpgrade", "&Upgrade Firmware");
    ButtonSystemPassword = MakeButton(page, "ButtonSystemPassword", "Set System Password");
    // The button is created and laid out like the others, but hidden before the page is ever
    // shown.
    ButtonSystemPassword->setVisible(false);
    buttons->addWidget(ButtonReboot);
    buttons->addWidget(ButtonUpgrade);
    buttons->addWidget(ButtonSystemPassword);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    return page;
}

QWidget* TMainForm::BuildIpPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "TabSheet6");
    auto* layout = new QVBoxLayout(page);

    QGroupBox* ip = MakeGroup(page, "GroupIpConfiguration", " IP Configuration ");
    auto* grid = new QGridLayout(ip);
    const char* const captions[3] = {"IP Address", "Subnet Mask", "Default Gateway"};
    // Octets are laid out four to a row, with row = i / 4 and column = 1 + i % 4; i = 5, for
    // example, goes to row 1 (Subnet Mask), column 2, named "Edit78". captions has three entries,
    // so kIpOctets must not exceed 12.
    for (u32 i = 0; i < kIpOctets; ++i) {
        // A narrow literal plus a QByteArray yields a QByteArray, so the names run "Edit73",
        // "Edit74" and onward from i = 0.
        const QByteArray name = "Edit" + QByteArray::number(73 + i);
        IpOctets[i] = MakeEdit(ip, name.constData());
        IpOctets[i]->setFixedWidth(kOctetWidth);
        const int row = static_cast<int>(i / 4);
        // Only the first octet of each row gets a caption, and that caption's buddy is the octet.
        if (i % 4 == 0)
            grid->addWidget(MakeCaption(ip, captions[row], IpOctets[i]), row, 0);
        grid->addWidget(IpOctets[i], row, 1 + static_cast<int>(i % 4));
    }
    // Stretching the empty column 5 keeps octet columns 1 to 4 packed to the left.
    grid->setColumnStretch(5, 1);
    CheckBox17 = MakeCheck(ip, "CheckBox17", "Use D&HCP");
    ButtonSaveIp = MakeButton(ip, "ButtonSaveIp", "Sa&ve IP Settings");
    // Rows 3 and 4 follow the three octet rows: the DHCP box spans five columns, and the save
    // button and its note share row 4.
    grid->addWidget(CheckBox17, 3, 0, 1, 5);
    grid->addWidget(ButtonSaveIp, 4, 0, 1, 2);
    grid->addWidget(new QLabel(Text("Note: Active after Reboot!"), ip), 4, 2, 1, 4);
    layout->addWidget(ip);

    QGroupBox* ethernet = MakeGroup(page, "GroupEthernetInterface", " Ethernet Interface ");
    auto* form = new QFormLayout(ethernet);
    Edit72 = MakeReadOnly(ethernet, "Edit72", kNotAvailable);
    Edit106 = MakeReadOnly(ethernet, "Edit106", kNotAvailable);
    Edit107 = MakeReadOnly(ethernet, "Edit107", kNotAvailable);
    Edit108 = MakeReadOnly(ethernet, "Edit108", kNotAvailable);
    AddRow(form, ethernet, "MAC Address", Edit72);
    AddRow(form, ethernet, "Duplex", Edit106);
    AddRow(form, ethernet, "Speed", Edit107);
    AddRow(form, ethernet, "MTU", Edit108);
    layout->addWidget(ethernet);
    layout->addStretch(1);
    return page;
}

QWidget* TMainForm::BuildDuplicationPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "TabSheet3");
    // Two columns of equal stretch: the left holds the operation settings and the parameters, and
    // the right holds the custom size group and the encryption button.
    auto* columns = new QHBoxLayout(page);
    auto* layout = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(layout, 1);
    columns->addLayout(right, 1);

    auto* top = new QFormLayout;
    ComboBox3 =
        MakeList(page, "ComboBox3", {"Duplicate and Verify", "Duplicate Only", "Verify Only"});
    ComboBox4 = MakeList(page, "ComboBox4",
                         {"Master Card/Drive", "Fixed Pattern", "Pseudo-random Pattern"});
    Edit70 = MakeEdit(page, "Edit70");
    Button1 = MakeButton(page, "Button1", "Select File");
    // The source file is not offered in this design.
    DisableEdit(Edit70);
    Button1->setEnabled(false);
    Edit71 = MakeEdit(page, "Edit71");
    AddRow(top, page, "Operation &Mode", ComboBox3);
    AddRow(top, page, "&Duplication Data Source", ComboBox4);
    auto* file = new QHBoxLayout;
    file->addWidget(Edit70, 1);
    file->addWidget(Button1);
    // This row's field is a layout holding the file edit and its button, and the caption's buddy
    // is the edit.
    top->addRow(MakeCaption(page, "Source &File", Edit70), file);
    AddRow(top, page, "Patter&n (16-bit hex word)", Edit71);
    layout->addLayout(top);

    QGroupBox* params =
        MakeGroup(page, "GroupDuplicationParameters", " Duplication/Verification Parameters ");
    auto* form = new QFormLayout(params);
    // Entries "1" to "5".
    ComboBox1 = MakeNumberList(params, "ComboBox1", 5);
    ComboBox8 = MakeList(params, "ComboBox8",
                         {"Master and Slaves must have the same size",
                          "All Slaves must have the same size, Master can differ",
                          "All sizes can differ (no checks done, min. size copied)"});
    CheckBox3 = MakeCheck(params, "CheckBox3", "Duplicate Only Fil&es (for FAT12/16/32 Only)");
    CheckBox6 = MakeCheck(params, "CheckBox6", "A&uto-Start");
    CheckBox4 = MakeCheck(params, "CheckBox4", "Perform low-level &erase before duplication");
    CheckBox7 = MakeCheck(params, "CheckBox7", "Perform low-level erase afte&r duplication");
    CheckBox16 = MakeCheck(params, "CheckBox16", "Perform burn-&in media test before duplication");
    ComboBox10 = MakeNumberList(params, "ComboBox10", 10);
    AddRow(form, params, "Number of Verification P&asses", ComboBox1);
    AddRow(form, params, "Master/Slave si&ze control", ComboBox8);
    // Each check box becomes a full-width row with no caption.
    for (QCheckBox* box : {CheckBox3, CheckBox6, CheckBox4, CheckBox7, CheckBox16})
        form->addRow(box);
    AddRow(form, params, "Number of &passes", ComboBox10);
    layout->addWidget(params);

    QGroupBox* custom = MakeGroup(page, "GroupCustomSize", " Custom Size Control ");
    auto* size = new QFormLayout(custom);
    CheckBoxLBNEnable = MakeCheck(custom, "CheckBoxLBNEnable", "Enable Custom Size");
    // Five units, at indexes 0 to 4 in this order.
    ComboBox7 =
        MakeList(custom, "ComboBox7", {"Block (512 bytes)", "Byte", "kByte", "MByte", "GByte"});
    ComboBox7->setCurrentIndex(0); // the unit before any settings: blocks
    // The offset starts at "0", and the size starts at "*", which the legend below explains as the
    // maximum size.
    Edit327 = MakeEdit(custom, "Edit327", "0");
    Edit328 = MakeEdit(custom, "Edit328", "*");
    size->addRow(CheckBoxLBNEnable);
    AddRow(size, custom, "Units", ComboBox7);
    AddRow(size, custom, "Starting Offset", Edit327);
    AddRow(size, custom, "Size", Edit328);
    size->addRow(new QLabel(Text("Legend:    * - Max. Size"), custom));
    right->addWidget(custom);

    ButtonEncrypt = MakeButton(page, "ButtonEncrypt", "Set Encryption Parameters");
    // The button is created disabled.
    ButtonEncrypt->setEnabled(false);
    right->addWidget(ButtonEncrypt, 0, Qt::AlignLeft);
    right->addStretch(1);
    layout->addStretch(1);
    return page;
}

QWidget* TMainForm::BuildDeviceLogPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "TabSheet4");
    auto* layout = new QVBoxLayout(page);
    // The device log memo is a plain-text, read-only editor.
    MemoAuxLog = Named(new QPlainTextEdit(page), "MemoAuxLog");
    MemoAuxLog->setReadOnly(true);
    layout->addWidget(MemoAuxLog, 1);

    auto* grid = new QGridLayout;
    CheckBoxDevLogFile = MakeCheck(page, "CheckBoxDevLogFile", "Write Log to DevLog.log");
    CheckBoxEraseDevLog = MakeCheck(page, "CheckBoxEraseDevLog", "Erase log upon startup");
    CheckBoxBinaryRxLogFile =
        MakeCheck(page, "CheckBoxBinaryRxLogFile", "Write Binary &Rx/Tx Log to rxtxdump.bin");
    CheckBoxEraseBinaryLog = MakeCheck(page, "CheckBoxEraseBinaryLog", "Erase log upon startup");
    CheckboxLAPDFile = MakeCheck(page, "CheckboxLAPDFile", "Write &LAPD Log to KdrLap.log");
    CheckboxEraseLAPD = MakeCheck(page, "CheckboxEraseLAPD", "Erase log upon startup");
    // Column 0 holds each log file's write box, and column 1 holds its matching erase-on-startup
    // box.
    grid->addWidget(CheckBoxDevLogFile, 0, 0);
    grid->addWidget(CheckBoxEraseDevLog, 0, 1);
    grid->addWidget(CheckBoxBinaryRxLogFile, 1, 0);
    grid->addWidget(CheckBoxEraseBinaryLog, 1, 1);
    grid->addWidget(CheckboxLAPDFile, 2, 0);
    grid->addWidget(CheckboxEraseLAPD, 2, 1);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    return page;
}

QWidget* TMainForm::BuildToolsPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "TabSheet10");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* image = MakeGroup(page, "GroupImageCreator", " Master Card/Drive Image Creator ");
    auto* inner = new QVBoxLayout(image);
    auto* buttons = new QHBoxLayout;
    SaveMasterImageButton =
        MakeButton(image, "SaveMasterImageButton", "Create &Image File of Master Flash Card");
    StopMasterImageButton = MakeButton(image, "StopMasterImageButton", "Stop &Operation");
    buttons->addWidget(SaveMasterImageButton);
    buttons->addWidget(StopMasterImageButton);
    buttons->addStretch(1);
    inner->addLayout(buttons);
    auto* form = new QFormLayout;
    // These four fields start empty, not with "N/A".
    EditTotalLBN = MakeReadOnly(image, "EditTotalLBN");
    EditImageSize = MakeReadOnly(image, "EditImageSize");
    EditCurLBN = MakeReadOnly(image, "EditCurLBN");
    EditSaveFileName = MakeReadOnly(image, "EditSaveFileName");
    AddRow(form, image, "Total Size", EditTotalLBN);
    AddRow(form, image, "Image Parms", EditImageSize);
    AddRow(form, image, "Current LBN", EditCurLBN);
    AddRow(form, image, "Filename", EditSaveFileName);
    inner->addLayout(form);
    layout->addWidget(image);
    layout->addStretch(1);
    return page;
}

QWidget* TMainForm::BuildDebugPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "TabSheet12");
    auto* columns = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    // layout is the right-hand column: it holds the recovery and tuning groups and the fan
    // setting, while the Misc group goes on the left.
    auto* layout = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(layout, 1);

    QGroupBox* misc = MakeGroup(page, "GroupMiscParameters", " Misc. Parameters ");
    auto* form = new QFormLayout(misc);
    CheckBox2 = MakeCheck(misc, "CheckBox2", "Auto-restart duplication");
    CheckBox5 = MakeCheck(misc, "CheckBox5", "Stop if any error");
    CheckBox8 = MakeCheck(misc, "CheckBox8", "Use only first module");
    CheckBox9 = MakeCheck(misc, "CheckBox9", "Cycled module detection");
    CheckBox10 = MakeCheck(misc, "CheckBox10", "Cycled flash card detection");
    CheckBox11 = MakeCheck(misc, "CheckBox11", "Auto-reboot after duplication is \"Done\"");
    CheckBox14 = MakeCheck(misc, "CheckBox14", "Old Master RAM");
    CheckBox15 = MakeCheck(misc, "CheckBox15", "Old Slave RAM");
    for (QCheckBox* box : {CheckBox2, CheckBox5, CheckBox8, CheckBox9, CheckBox10, CheckBox11,
                           CheckBox14, CheckBox15})
        form->addRow(box);
    // Entries "1" to "10".
    ComboBox9 = MakeNumberList(misc, "ComboBox9", 10);
    Edit131 = MakeEdit(misc, "Edit131");
    AddRow(form, misc, "Bad Sector Retries", ComboBox9);
    AddRow(form, misc, "Test &Code", Edit131);
    left->addWidget(misc);
    left->addStretch(1);

    QGroupBox* recovery = MakeGroup(page, "GroupModulesRecovery", " Modules Error Recovery ");
    auto* recoveryLayout = new QVBoxLayout(recovery);
    CheckBox12 = MakeCheck(recovery, "CheckBox12", "Auto-recover after hardware errors");
    CheckBox13 = MakeCheck(recovery, "CheckBox13", "Auto-recover after software errors");
    recoveryLayout->addWidget(CheckBox12);
    recoveryLayout->addWidget(CheckBox13);
    layout->addWidget(recovery);

    QGroupBox* tuning = MakeGroup(page, "GroupHardwareTuning", " Hardware Tuning ");
    auto* tuningForm = new QFormLayout(tuning);
    // auto deduces a std::initializer_list<const char*>, which both wait-state lists share. The
    // index equals the wait-state value plus 2, so "0 (Normal)" sits at index 2.
    const auto waitStates = {"-2 (Fastest)", "-1 (Faster)", "0 (Normal)", "+1 (Slower)",
                             "+2 (Slowest)"};
    ComboBox5 = MakeList(tuning, "ComboBox5", waitStates);
    ComboBox6 = MakeList(tuning, "ComboBox6", waitStates);
    SafeModeCheckBox = MakeCheck(tuning, "SafeModeCheckBox", "Safe mode for Slaves");
    Button2 = MakeButton(tuning, "Button2", "What are Waitstates");
    Button3 = MakeButton(tuning, "Button3", "What is safe mode");
    AddRow(tuningForm, tuning, "Mas&ter Card Waitstates", ComboBox5);
    AddRow(tuningForm, tuning, "Sl&ave Card Waitstates", ComboBox6);
    tuningForm->addRow(SafeModeCheckBox);
    auto* help = new QHBoxLayout;
    help->addWidget(Button2);
    help->addWidget(Button3);
    help->addStretch(1);
    tuningForm->addRow(help);
    layout->addWidget(tuning);

    auto* fan = new QFormLayout;
    Edit330 = MakeEdit(page, "Edit330");
    AddRow(fan, page, "Fan \"On\" Temperature, deg. C", Edit330);
    layout->addLayout(fan);
    layout->addStretch(1);
    return page;
}

QWidget* TMainForm::BuildAudioPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "TabSheet13");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* alarms = MakeGroup(page, "GroupAudioAlarms", " Audio Alarms ");
    auto* grid = new QGridLayout(alarms);
    CheckBoxDoneSound = MakeCheck(alarms, "CheckBoxDoneSound", "Operation &Complete");
    // Of the two sound paths, only this one is read-only, so the operator cannot type a path into
    // it.
    Edit332 = MakeReadOnly(alarms, "Edit332");
    ButtonSetDoneSound = MakeButton(alarms, "ButtonSetDoneSound", "Browse");
    CheckBoxFailSound = MakeCheck(alarms, "CheckBoxFailSound", "Operation &Failed");
    Edit331 = MakeEdit(alarms, "Edit331");
    ButtonSetFailSound = MakeButton(alarms, "ButtonSetFailSound", "Browse");
    EditNumberOfFailed = MakeEdit(alarms, "EditNumberOfFailed");
    // It gets the same narrow fixed width as an IP octet.
    EditNumberOfFailed->setFixedWidth(kOctetWidth);
    grid->addWidget(CheckBoxDoneSound, 0, 0);
    grid->addWidget(Edit332, 0, 1);
    grid->addWidget(ButtonSetDoneSound, 0, 2);
    grid->addWidget(CheckBoxFailSound, 1, 0);
    grid->addWidget(Edit331, 1, 1);
    grid->addWidget(ButtonSetFailSound, 1, 2);
    auto* failed = new QHBoxLayout;
    failed->addWidget(
        MakeCaption(alarms, "If Number of failed drives is greater than", EditNumberOfFailed));
    failed->addWidget(EditNumberOfFailed);
    failed->addStretch(1);
    // The failed-drives threshold row spans all three columns under the two sound rows.
    grid->addLayout(failed, 2, 0, 1, 3);
    // Column 1, which holds the path edits, takes all the extra width.
    grid->setColumnStretch(1, 1);
    layout->addWidget(alarms);
    layout->addStretch(1);
    return page;
}

QWidget* TMainForm::BuildGlobalLogPage(QWidget* parent)
{
    auto* page = Named(new QWidget(parent), "GlobalLogTab");
    auto* layout = new QVBoxLayout(page);
    MemoLog = Named(new QTextEdit(page), "MemoLog");
    MemoLog->setReadOnly(true);
    // Rich text that is inserted or pasted is accepted only as plain text.
    MemoLog->setAcceptRichText(false);
    // The custom policy suppresses QTextEdit's built-in menu, so a right click emits
    // customContextMenuRequested and the lambda below shows PopupMenu1 instead.
    MemoLog->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        MemoLog, &QWidget::customContextMenuRequested, PopupMenu1,
        [this](const QPoint& at) { PopupMenu1->popup(MemoLog->viewport()->mapToGlobal(at)); });
    layout->addWidget(MemoLog, 1);

    auto* row = new QHBoxLayout;
    CheckBoxSysLogFile = MakeCheck(page, "CheckBoxSysLogFile", "Write log to SysLog.log");
    CheckBoxEraseGlobalLog = MakeCheck(page, "CheckBoxEraseGlobalLog", "Erase log upon startup");
    // Both gauges run from 0 to 100, like every bar made by MakeProgress.
    QueueStateProgressBar = MakeProgress(page, "QueueStateProgressBar");
    BufStateProgressBar = MakeProgress(page, "BufStateProgressBar");
    row->addWidget(CheckBoxSysLogFile);
    row->addWidget(CheckBoxEraseGlobalLog);
    row->addStretch(1);
    row->addWidget(MakeCaption(page, "Internal Queue:", QueueStateProgressBar));
    row->addWidget(QueueStateProgressBar);
    row->addWidget(MakeCaption(page, "Internal RxTx Buf", BufStateProgressBar));
    row->addWidget(BufStateProgressBar);
    layout->addLayout(row);
    return page;
}
